// The message dialog: the only way a question or a failure reaches the user. Fixed captions per type, the
// buttons in one fixed order, OK/Yes/Retry as default, Cancel/No/OK on Escape, and Ctrl+C copying the whole
// dialog as text.
#pragma once

#include <QString>

#include <functional>

enum class TMsgDlgType
{
    Warning,
    Error,
    Information,
    Confirmation,
    Custom
};

// Buttons, combined with "|"; they always appear in this order from left to right.
enum TMsgDlgBtn : unsigned
{
    mbYes = 1u << 0,
    mbNo = 1u << 1,
    mbOK = 1u << 2,
    mbCancel = 1u << 3,
    mbAbort = 1u << 4,
    mbRetry = 1u << 5,
    mbIgnore = 1u << 6,
    mbAll = 1u << 7,
    mbNoToAll = 1u << 8,
    mbYesToAll = 1u << 9,
    mbHelp = 1u << 10,
};
using TMsgDlgButtons = unsigned;

// Dialog results.
inline constexpr int mrNone = 0;
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;
inline constexpr int mrAbort = 3;
inline constexpr int mrRetry = 4;
inline constexpr int mrIgnore = 5;
inline constexpr int mrYes = 6;
inline constexpr int mrNo = 7;
inline constexpr int mrAll = 8;
inline constexpr int mrNoToAll = 9;
inline constexpr int mrYesToAll = 10;

// Shows the dialog modally and returns the result of the button pressed (Escape: the cancel button's result;
// the close box: mrCancel). helpTopic is what the Help button opens (empty: the help contents).
int ShowMessageDialog(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons,
                      const QString& helpTopic = QString());

// The dialog's text form for Ctrl+C: dashes, caption, dashes, text, dashes, button captions, dashes.
QString MessageDialogText(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons);
QString MessageDialogCaption(TMsgDlgType type);
int DefaultButtonResult(TMsgDlgButtons buttons); // the result of the default button
int EscapeButtonResult(TMsgDlgButtons buttons);  // the result of the button Escape presses

// Window tests answer dialogs without showing them: while a responder is set, ShowMessageDialog hands it
// the dialog and returns its answer. An empty responder restores the real dialog.
using TMessageDialogResponder =
    std::function<int(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons)>;
void SetMessageDialogResponder(TMessageDialogResponder responder);
