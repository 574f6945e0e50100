/*
 * A function-local static holds the test runner; ExecDialog uses it when set and falls back to
 * QDialog::exec otherwise.
 */
#include "shell/DialogRunner.h"

#include <QDialog>

namespace {
std::function<int(QDialog&)>& runner()
{
    static std::function<int(QDialog&)> instance;
    return instance;
}
} // namespace

int ExecDialog(QDialog& dialog)
{
    if (runner())
        return runner()(dialog);
    return dialog.exec();
}

void SetDialogRunner(std::function<int(QDialog&)> replacement)
{
    runner() = std::move(replacement);
}
