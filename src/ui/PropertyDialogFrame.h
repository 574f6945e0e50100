// The frame the small property dialogs share: the bold text on top, the fields, OK (default) and Cancel at
// the bottom, a fixed size no smaller than the dialog's designed client area, and F1 opening the help
// contents.
#pragma once

#include <QSize>

class QDialog;
class QLabel;
class QLayout;
class QPushButton;

struct TPropertyDialogButtons
{
    QPushButton* ok;
    QPushButton* cancel; // rejects the dialog
};

TPropertyDialogButtons LayOutPropertyDialog(QDialog* dialog, QLabel* info, QLayout* fields,
                                            QSize minimumSize);
