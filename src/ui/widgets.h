// Small pieces shared by the gateway's windows: the numeric-keys-only filter
// of number boxes, the host-name validator, the fixed-pitch font and the
// program's pictures (drawn, so no image files need to be installed).
#pragma once

#include <QFont>
#include <QIcon>
#include <QObject>
#include <QPixmap>

#include <functional>

class QCheckBox;
class QDialog;
class QHBoxLayout;
class QLineEdit;

namespace kx::ui {

// Takes only the keys IsNumericKey accepts (digits, backspace, "."); keys
// without a character (arrows, Delete, Tab, Enter) and shortcuts pass. Pasted
// text is held to the same characters (the others are dropped from it).
class NumericKeyFilter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    static void Install(QLineEdit* box);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// A host name or IP address: printable single-byte characters without
// spaces; whatever else is typed or pasted is dropped. A text set by the
// program is left as it is until the operator edits it.
void InstallHostNameFilter(QLineEdit* box);

QFont FixedPitchFont(int pointSize = 9);

// A check box with its object name, caption and tool tip.
QCheckBox* MakeCheck(QWidget* parent, const char* name, const char* caption, const char* tip);

// The button row at the foot of a dialog: OK (named okName, the default
// button) runs onOk; Cancel (cmdCancel) rejects the dialog.
QHBoxLayout* OkCancelRow(QDialog* dialog, const char* okName, std::function<void()> onOk);

enum class Picture { Program, Logo, Shrink, Expand, ArrowUp, ArrowDown };
QPixmap DrawPicture(Picture which, int size);
QIcon ProgramIcon();

}  // namespace kx::ui
