// frmKoConfig: the gateway's five settings.
#pragma once

#include <optional>
#include <string>

#include <QDialog>

#include "core/gateway.h"
#include "ui/dialog_logic.h"
#include "ui/extra_fields.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace kx::ui {

class ConfigDialog : public QDialog {
    Q_OBJECT
public:
    // Fills the controls from g.settings; a switch value a check box cannot
    // hold shows "An error occurred; closing configuration." and sets
    // LoadFailed (exec() then returns at once).
    ConfigDialog(Gateway& g, QWidget* parent = nullptr);

    bool LoadFailed() const { return loadFailed_; }
    // Set when the reload after OK could not find the host BBS any more.
    const std::optional<std::string>& FatalError() const { return fatal_; }
    int exec() override;

    ConfigDialogValues Values() const;
    // The Network page (the [Network] keys of KORVEX.INI).
    NetworkFieldValues NetworkValues() const;

private:
    void cmdOK_Click();
    QWidget* BuildNetworkPage();
    // Checks and saves the Network page; false (with a message) when a box
    // holds something the setting cannot take.
    bool SaveNetworkPage();

    Gateway& g_;
    bool loadFailed_ = false;
    std::optional<std::string> fatal_;
    QLineEdit* maxLogSize_ = nullptr;
    QCheckBox* minToTray_ = nullptr;
    QCheckBox* saveWindowPos_ = nullptr;
    QCheckBox* saveStats_ = nullptr;
    QCheckBox* closeToTaskbar_ = nullptr;
    QComboBox* codePage_ = nullptr;
    QLineEdit* floodBurst_ = nullptr;
    QLineEdit* floodInterval_ = nullptr;
};

}  // namespace kx::ui
