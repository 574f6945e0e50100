/*
 * Drives the two import dialogs through their widgets, found by object name with Child. The start
 * dialog shows fixed texts and preselects mail folders. Through Execute it answers true for OK
 * with mail folders, false for OK with the address book only, and nothing for Cancel. The
 * selection dialog lists collected addresses sorted and unchecked, as "address (name)". OK is
 * enabled only while a line is checked and adds the checked lines to the approved list in list
 * order. All checks every line, Cancel adds nothing, and an empty collection disables both All and
 * OK.
 */
#include "import/ImportSelectionDialog.h"
#include "import/ImportStartDialog.h"
#include "import/ImportedAddresses.h"
#include "storage/ApprovedLists.h"

#include "FindChild.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <gtest/gtest.h>

using siftgate::test::Child;

// Mail folders are chosen by default; picking the address book turns IncludeMailFolders off, and
// OK accepts and hides the dialog.
TEST(ImportStartDialog, TextsChoicesAndClosingWithOK)
{
    TImportStartDialog dialog;
    dialog.show();
    EXPECT_EQ(Child<QLabel>(dialog, "labInfo")->text(),
              "The following operation may take a few minutes, and in some cases a Microsoft Outlook "
              "security alert "
              "may appear. If so, the recommended setting is \"Allow access for 1-2 minutes!\"");
    EXPECT_EQ(Child<QRadioButton>(dialog, "rbAddressBook")->text(),
              "Import addresses from the &address book");
    EXPECT_EQ(Child<QRadioButton>(dialog, "rbMailFolders")->text(),
              "Import addresses from the address book and &mail folders");
    EXPECT_EQ(Child<QPushButton>(dialog, "btnOK")->text(), "OK");
    EXPECT_EQ(Child<QPushButton>(dialog, "btnCancel")->text(), "Cancel");
    EXPECT_TRUE(Child<QPushButton>(dialog, "btnOK")->isDefault());
    EXPECT_TRUE(Child<QRadioButton>(dialog, "rbMailFolders")->isChecked());
    EXPECT_TRUE(dialog.IncludeMailFolders());

    Child<QRadioButton>(dialog, "rbAddressBook")->click();
    EXPECT_FALSE(dialog.IncludeMailFolders());
    Child<QPushButton>(dialog, "btnOK")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
}

TEST(ImportStartDialog, ExecuteAnswersTheChoiceOrNothing)
{
    const auto answerWith = [](const char* button, bool addressBookOnly) {
        // The timer is queued before Execute blocks, so it fires inside the modal loop and clicks
        // through whatever dialog is active then; a failed ASSERT_NE returns only from this
        // lambda.
        QTimer::singleShot(0, [=] {
            auto* dialog = qobject_cast<TImportStartDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            if (addressBookOnly)
                Child<QRadioButton>(*dialog, "rbAddressBook")->click();
            (QString(button) == "OK" ? Child<QPushButton>(*dialog, "btnOK")
                                     : Child<QPushButton>(*dialog, "btnCancel"))
                ->click();
        });
        return TImportStartDialog::Execute(nullptr);
    };
    EXPECT_EQ(answerWith("OK", false), std::optional<bool>(true));
    EXPECT_EQ(answerWith("OK", true), std::optional<bool>(false));
    EXPECT_EQ(answerWith("Cancel", false), std::nullopt);
}

namespace {

// Addresses are added out of order, zed first, so the sorting shows; ann and bo carry names, zed
// has none.
class ImportSelectionDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_collected.Add("zed@example.com", "");
        m_collected.Add("ann@example.com", "Ann");
        m_collected.Add("bo@example.com", "Bo");
    }

    QStringList Lines(const TImportSelectionDialog& dialog) const
    {
        QStringList lines;
        for (int i = 0; i < Child<QListWidget>(dialog, "clbAddresses")->count(); ++i)
            lines << Child<QListWidget>(dialog, "clbAddresses")->item(i)->text();
        return lines;
    }

    TImportedAddresses m_collected;
    TApprovedAddresses m_approved;
};

} // namespace

TEST_F(ImportSelectionDialog, StartsWithSortedUncheckedLines)
{
    TImportSelectionDialog dialog(m_collected, m_approved);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Address import ");
    EXPECT_EQ(Child<QLabel>(dialog, "labInfo")->text(), "Select the addresses you wish to approve.");
    EXPECT_EQ(Child<QPushButton>(dialog, "btnAll")->text(), "&All");
    // A line shows the name in parentheses only when there is one.
    EXPECT_EQ(Lines(dialog),
              QStringList({"ann@example.com (Ann)", "bo@example.com (Bo)", "zed@example.com"}));
    for (int i = 0; i < Child<QListWidget>(dialog, "clbAddresses")->count(); ++i)
        EXPECT_EQ(Child<QListWidget>(dialog, "clbAddresses")->item(i)->checkState(), Qt::Unchecked);
    EXPECT_TRUE(Child<QPushButton>(dialog, "btnAll")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(dialog, "btnOK")->isEnabled());
}

TEST_F(ImportSelectionDialog, OKFollowsTheChecksAndAddsOnlyCheckedEntries)
{
    TImportSelectionDialog dialog(m_collected, m_approved);
    dialog.show();
    // In the sorted list index 0 is ann and index 2 is zed; checking and then unchecking zed alone
    // turns OK on and off again.
    Child<QListWidget>(dialog, "clbAddresses")->item(2)->setCheckState(Qt::Checked);
    EXPECT_TRUE(Child<QPushButton>(dialog, "btnOK")->isEnabled());
    Child<QListWidget>(dialog, "clbAddresses")->item(2)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(Child<QPushButton>(dialog, "btnOK")->isEnabled());
    Child<QListWidget>(dialog, "clbAddresses")->item(0)->setCheckState(Qt::Checked);
    Child<QListWidget>(dialog, "clbAddresses")->item(2)->setCheckState(Qt::Checked);

    Child<QPushButton>(dialog, "btnOK")->click();

    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Approved entries follow list order and keep the collected names; bo, left unchecked, is not
    // added.
    ASSERT_EQ(m_approved.Count(), 2);
    EXPECT_EQ(m_approved.Items(0).Address(), "ann@example.com");
    EXPECT_EQ(m_approved.Items(0).Name(), "Ann");
    EXPECT_EQ(m_approved.Items(1).Address(), "zed@example.com");
    EXPECT_EQ(m_approved.Items(1).Name(), "");
}

TEST_F(ImportSelectionDialog, AllChecksEveryLineAndCancelAddsNothing)
{
    TImportSelectionDialog dialog(m_collected, m_approved);
    dialog.show();
    Child<QPushButton>(dialog, "btnAll")->click();
    for (int i = 0; i < Child<QListWidget>(dialog, "clbAddresses")->count(); ++i)
        EXPECT_EQ(Child<QListWidget>(dialog, "clbAddresses")->item(i)->checkState(), Qt::Checked);
    EXPECT_TRUE(Child<QPushButton>(dialog, "btnOK")->isEnabled());
    // Cancel rejects even with every line checked, and the approved list stays empty.
    Child<QPushButton>(dialog, "btnCancel")->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(m_approved.Count(), 0);
}

TEST(ImportSelectionDialogEmpty, NothingToChooseDisablesAllAndOK)
{
    const TImportedAddresses collected;
    TApprovedAddresses approved;
    TImportSelectionDialog dialog(collected, approved);
    dialog.show();
    // With no lines at all, neither All nor OK can be pressed.
    EXPECT_FALSE(Child<QPushButton>(dialog, "btnAll")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(dialog, "btnOK")->isEnabled());
}
