// bramirc, the IRC server list editor, and bramircedit, the one-server
// dialog. Every change is written to IRC-S.CFG at once. A file that cannot be
// read or written is reported in a box naming the file and the reason; the
// file stays as it was and the gateway carries on.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QDialog>

#include "ui/dialog_logic.h"
#include "ui/extra_fields.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kx::ui {

// The box a file error of the server list shows: titled "KORVEX - Error",
// the failure, then the reason (the file and the system's error text).
void ShowServerFileError(QWidget* parent, const std::string& failure, const std::string& reason);

class ServerEditDialog : public QDialog {
    Q_OBJECT
public:
    // Edits line `editIndex` (1-based) of IRC-S.CFG in mainDir.
    ServerEditDialog(std::string mainDir, int editIndex, QWidget* parent = nullptr);

    ServerEditValues Values() const;
    // TLS and SASL of the host, kept in its section of KORVEX.INI.
    ServerSecurityValues SecurityValues() const;

    // How a problem with the fields or with KORVEX.INI is shown (tests
    // replace it; the default is a message box over the dialog).
    std::function<void(const std::string& text)> showError;

    // When IRC-S.CFG could not be read on opening, shows the error box and
    // returns Rejected without showing the dialog.
    int exec() override;

private:
    void cmdOk_Click();
    QGroupBox* BuildSecurityFrame();
    void LoadSecurity(const std::string& host);
    // The host's settings with the dialog's fields; nullopt after telling
    // the operator what is wrong with them.
    std::optional<ServerSettings> CheckSecurity();
    void SaveSecurity(const ServerSettings& s);

    std::string mainDir_;
    std::optional<std::string> openError_;
    int editIndex_;
    QGroupBox* fraIrc_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QCheckBox* autoOp_ = nullptr;
    QCheckBox* welcome_ = nullptr;
    QCheckBox* busy_ = nullptr;
    QCheckBox* profanity_ = nullptr;
    ServerSettings security_;  // the host's section as loaded
    QComboBox* tls_ = nullptr;
    QLineEdit* fingerprint_ = nullptr;
    QLineEdit* saslUser_ = nullptr;
    QLineEdit* saslPassword_ = nullptr;
};

class ServerListDialog : public QDialog {
    Q_OBJECT
public:
    explicit ServerListDialog(std::string mainDir, QWidget* parent = nullptr);

    bool ListBusy() const { return listBusy_; }
    ServerListModel& Model() { return model_; }
    QListWidget* List() const { return lstIrc_; }

    // How Edit shows the one-server dialog (tests replace it; the default
    // runs ServerEditDialog modally).
    std::function<void(const std::string& mainDir, int editIndex)> runEditDialog;
    // Called after the one-server dialog's OK stored its fields (the
    // gateway re-reads KORVEX.INI then).
    std::function<void()> settingsSaved;

    void cmdInsert_Click();
    void cmdDelete_Click();
    void cmdEdit_Click();
    void cmdMoveUp_Click();
    void cmdMoveDown_Click();

    // Closing (Close button, Escape, the close box) is refused while busy.
    void reject() override;

    // When IRC-S.CFG could not be read on opening, shows the error box and
    // returns Rejected without showing the editor.
    int exec() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Empties and refills lstIrc, frame caption, buttons; ListBusy off.
    void Refill();
    void ShowSelection();
    void TakeSelection();

    ServerListModel model_;
    std::optional<std::string> openError_;
    bool listBusy_ = true;
    QGroupBox* fraIrc_ = nullptr;
    QListWidget* lstIrc_ = nullptr;
    QPushButton* insert_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* moveUp_ = nullptr;
    QPushButton* moveDown_ = nullptr;
};

}  // namespace kx::ui
