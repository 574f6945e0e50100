// Every modal property or settings dialog is run through here, so that window tests can fill in and confirm
// a dialog without a nested event loop.
#pragma once

#include <functional>

class QDialog;

// Runs the dialog modally (QDialog::exec) and returns its result, or hands it to the test's runner.
int ExecDialog(QDialog& dialog);
// Tests: the runner receives each dialog instead of exec() and returns the result; empty restores exec().
void SetDialogRunner(std::function<int(QDialog&)> runner);
