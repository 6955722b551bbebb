// bramirc, the IRC server list editor, and bramircedit, the one-server
// dialog. Every change is written to IRC-S.CFG at once.
#pragma once

#include <functional>
#include <string>

#include <QDialog>

#include "ui/dialog_logic.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kx::ui {

class ServerEditDialog : public QDialog {
    Q_OBJECT
public:
    // Edits line `editIndex` (1-based) of IRC-S.CFG in mainDir.
    ServerEditDialog(std::string mainDir, int editIndex, QWidget* parent = nullptr);

    ServerEditValues Values() const;

private:
    void cmdOk_Click();

    std::string mainDir_;
    int editIndex_;
    QGroupBox* fraIrc_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QCheckBox* autoOp_ = nullptr;
    QCheckBox* welcome_ = nullptr;
    QCheckBox* busy_ = nullptr;
    QCheckBox* profanity_ = nullptr;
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

    void cmdInsert_Click();
    void cmdDelete_Click();
    void cmdEdit_Click();
    void cmdMoveUp_Click();
    void cmdMoveDown_Click();

    // Closing (Close button, Escape, the close box) is refused while busy.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Empties and refills lstIrc, frame caption, buttons; ListBusy off.
    void Refill();
    void ShowSelection();
    void TakeSelection();

    ServerListModel model_;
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
