// The approved-domain dialog: edits one approved domain. OK is enabled only for a valid domain and writes it
// back into the record it was given.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class TEnabledDomain;

class TfrmEnabledDomainSettings : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmEnabledDomainSettings(TEnabledDomain& domain, QWidget* parent = nullptr);

    QLineEdit* edtValue;
    QPushButton* btnOK;
    QPushButton* btnCancel;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SharedOnChange();
    void btnOKClick();

    TEnabledDomain& m_domain;
};
