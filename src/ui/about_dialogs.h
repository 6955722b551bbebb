// frmAbout, the About box, and frmKXUpdate, the update launcher.
#pragma once

#include <ctime>
#include <string>

#include <QDialog>

#include "ui/desktop.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace kx::ui {

// Keeps a reference to the Desktop, which must outlive the dialog because the button and the link
// call it later.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    // The uptime is computed once, here.
    AboutDialog(const std::string& programVersion, std::time_t startTime, std::time_t now,
                const WebAddresses& web, Desktop& desktop, QWidget* parent = nullptr);

    const std::string& MsInfoPath() const { return msInfoPath_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Desktop& desktop_;
    // A copy, so the WebAddresses passed in may go away after construction.
    std::string website_;
    // Trimmed; empty when no program was found.
    std::string msInfoPath_;
    // Owned by its Qt parent; kept to recognise its events.
    QLabel* webLink_ = nullptr;
};

class UpdateLauncher : public QDialog {
    Q_OBJECT
public:
    UpdateLauncher(std::string mainDir, Desktop& desktop, QWidget* parent = nullptr);

    QComboBox* UpdateType() const { return updatetype_; }
    // Runs when OK is clicked and ends the dialog with Accepted.
    void cmdOk_Click();

private:
    std::string mainDir_;
    Desktop& desktop_;
    QComboBox* updatetype_ = nullptr;
};

}  // namespace kx::ui
