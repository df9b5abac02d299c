// TfrmScanOptions: the small dialog shown before a scan, built from what the
// device offers (TSaneOption): the mode and the resolution as lists or
// number fields, the scan area's four edges in millimetres. Fields follow the
// device's own limits: a range gives a number field with its bounds and
// step, a list of numbers or of words a drop-down list.
//
// Choose shows it modally; tests install a hook that fills and answers it
// instead. GUI thread only.
#pragma once

#include <QDialog>
#include <QList>
#include <functional>
#include <vector>

#include "scan/SaneScanner.h"

class QFormLayout;

namespace pv {

class TfrmScanOptions : public QDialog {
    Q_OBJECT
public:
    explicit TfrmScanOptions(const QList<TSaneOption>& options, QWidget* parent = nullptr);

    // The options with the values the fields hold now.
    QList<TSaneOption> Chosen() const;
    // The field of an option; null when the device does not offer it.
    QWidget* Field(const QByteArray& name) const;
    // Puts a value into an option's field as a user would; false when there
    // is no such field or the field cannot hold that value.
    bool SetValue(const QByteArray& name, const QString& value);
    // Empty when the values can be scanned; otherwise why not, for the user.
    QString Problem() const;

    // Shows the dialog for these options and, when the user confirms, puts
    // the chosen values back into them. Answers whether to scan.
    static bool Choose(QList<TSaneOption>& options, QWidget* parent);
    using THook = std::function<bool(TfrmScanOptions& dialog)>;
    // Replaces the modal showing: the hook answers whether the user
    // confirmed. An empty hook brings the dialog back.
    static void SetHook(THook hook);

    void accept() override;

private:
    struct TField {
        TSaneOption option;
        QWidget* widget = nullptr;
    };
    QWidget* MakeField(const TSaneOption& o);
    QString FieldText(const TField& f) const;
    std::vector<TField> fields_;
};

}  // namespace pv
