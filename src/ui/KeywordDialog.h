// The keyword dialog: edits one subject keyword as plain text. The caller reads Word() after OK; duplicates
// are the caller's business.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

class TKeywordDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TKeywordDialog(const QString& word, QWidget* parent = nullptr);

    // The confirmed keyword, trimmed (empty until OK).
    const QString& Word() const { return m_word; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SharedOnChange();
    void ConfirmChanges();

    QString m_word;

    // Widgets, actions and timers; tests and keyboard users find them by object name (the member name).
    struct TUi
    {
        QLineEdit* edtAcceptedWord = nullptr;
        QPushButton* btnOK = nullptr;
        QPushButton* btnCancel = nullptr;
    };
    TUi m_ui;
};
