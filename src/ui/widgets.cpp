/*
 * Supplies input filters, a font, drawn pictures and small builders for dialogs. Number boxes are
 * guarded twice: an event filter discards unwanted keys before the box sees them, and a handler on
 * the edited text removes whatever arrives another way, such as by pasting. Host boxes use only
 * the second. The pictures are painted at the size asked for, and the program icon is put together
 * from several of them.
 */
#include "ui/widgets.h"

#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "util/text.h"

namespace kx::ui {

namespace {

// Drops the characters `allowed` refuses from what the operator edits
// (typing or pasting), keeping the caret in place.
template <typename Allowed>
void KeepOnly(QLineEdit* box, Allowed allowed) {
    // textEdited fires for the operator's edits but not for setText, so text set by the program is
    // left alone and the setText below does not call this handler again.
    QObject::connect(box, &QLineEdit::textEdited, box, [box, allowed](const QString& text) {
        QString kept;
        kept.reserve(text.size());
        // Each dropped character left of the caret moves it back by one. Pasting "1a2b" into an
        // empty number box puts the caret at 4; dropping a and b leaves "12" with the caret at 2.
        int cursor = box->cursorPosition();
        for (int i = 0; i < text.size(); ++i) {
            if (allowed(text.at(i)))
                kept.append(text.at(i));
            else if (i < box->cursorPosition())
                --cursor;
        }
        // Text that needs no change is not set again, because setText moves the caret to the end
        // and clears the undo history.
        if (kept != text) {
            box->setText(kept);
            box->setCursorPosition(cursor < 0 ? 0 : cursor);
        }
    });
}

}  // namespace

// The filter object is a child of the box and is deleted with it, so the caller has nothing to
// keep.
void NumericKeyFilter::Install(QLineEdit* box) {
    box->installEventFilter(new NumericKeyFilter(box));
    KeepOnly(box, [](QChar c) { return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.'); });
}

bool NumericKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Shortcuts must pass before the text is examined: Ctrl+V can carry a control character,
        // which would otherwise be discarded as a non-numeric key.
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return QObject::eventFilter(watched, event);
        const QString text = key->text();
        if (!text.isEmpty()) {
            if (key->key() == Qt::Key_Backspace) return QObject::eventFilter(watched, event);
            // Enter, Tab and Escape carry control characters but are not typing.
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                key->key() == Qt::Key_Tab || key->key() == Qt::Key_Escape ||
                key->key() == Qt::Key_Delete)
                return QObject::eventFilter(watched, event);
            // IsNumericKey takes a signed 16-bit value, so codes above 0x7fff are refused first;
            // the cast would turn them negative. Keys that yield more than one character are
            // refused as well.
            const char16_t c = text.at(0).unicode();
            if (text.size() != 1 || c > 0x7fff || !IsNumericKey(static_cast<int16_t>(c)))
                return true;  // discarded
        }
    }
    return QObject::eventFilter(watched, event);
}

void InstallHostNameFilter(QLineEdit* box) {
    KeepOnly(box, [](QChar c) {
        const char16_t u = c.unicode();
        // Leaves out the space, the control codes, DEL and 0x80 to 0xa0, which ends with the
        // no-break space. An é (0xe9) is kept, while a € (0x20ac) is dropped.
        return (u > 0x20 && u < 0x7f) || (u > 0xa0 && u <= 0xff);
    });
}

QFont FixedPitchFont(int pointSize) {
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    f.setPointSize(pointSize);
    // QFontInfo describes the font actually found, whereas `f` only repeats the request. If the
    // match is not fixed-pitch, the system's fixed font is used, with the size applied again
    // because it brings its own.
    if (!QFontInfo(f).fixedPitch()) {
        f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        f.setPointSize(pointSize);
    }
    return f;
}

// Painting on a QPixmap needs a QGuiApplication, so neither this nor ProgramIcon can be used in
// static initialisation.
QPixmap DrawPicture(Picture which, int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres a one-pixel outline on the edge pixels: at size 16 the square
    // runs from 0.5 to 15.5.
    const QRectF r(0.5, 0.5, size - 1.0, size - 1.0);
    const QColor navy(24, 48, 96), teal(0, 128, 128), light(230, 236, 245);
    switch (which) {
    case Picture::Program:
    case Picture::Logo: {
        p.setBrush(which == Picture::Logo ? teal : navy);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(r, size * 0.18, size * 0.18);
        QFont f(QStringLiteral("Sans"));
        f.setBold(true);
        f.setPixelSize(static_cast<int>(size * 0.42));
        p.setFont(f);
        p.setPen(light);
        p.drawText(r, Qt::AlignCenter, QStringLiteral("KX"));
        break;
    }
    case Picture::Shrink:
    case Picture::Expand:
    case Picture::ArrowUp:
    case Picture::ArrowDown: {
        p.setPen(QPen(navy, 1));
        p.setBrush(light);
        p.drawRect(r);
        QPainterPath tri;
        // The triangle's corners lie on quarter points: at size 16, a is 4, m is 8 and b is 12. As
        // y grows downwards, ArrowUp has its tip at (8, 4) and its base at y = 12.
        const double a = size * 0.25, b = size * 0.75, m = size * 0.5;
        if (which == Picture::Shrink) {  // points left: the panel folds in
            tri.moveTo(b, a); tri.lineTo(a, m); tri.lineTo(b, b);
        } else if (which == Picture::Expand) {
            tri.moveTo(a, a); tri.lineTo(b, m); tri.lineTo(a, b);
        } else if (which == Picture::ArrowUp) {
            tri.moveTo(a, b); tri.lineTo(m, a); tri.lineTo(b, b);
        } else {
            tri.moveTo(a, a); tri.lineTo(m, b); tri.lineTo(b, a);
        }
        tri.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(navy);
        p.drawPath(tri);
        break;
    }
    }
    return pm;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const char* caption, const char* tip) {
    auto* c = new QCheckBox(QString::fromLatin1(caption), parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setToolTip(QString::fromLatin1(tip));
    return c;
}

// The OK button only runs onOk, which has to close the dialog itself once its checks pass. The
// returned row has no parent until the caller adds it to a layout.
QHBoxLayout* OkCancelRow(QDialog* dialog, const char* okName, std::function<void()> onOk) {
    auto* ok = new QPushButton(QStringLiteral("OK"), dialog);
    ok->setObjectName(QString::fromLatin1(okName));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("cmdCancel"));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(ok);
    row->addWidget(cancel);
    QObject::connect(ok, &QPushButton::clicked, dialog, std::move(onOk));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return row;
}

QIcon ProgramIcon() {
    QIcon icon;
    for (int s : {16, 22, 32, 48, 64}) icon.addPixmap(DrawPicture(Picture::Program, s));
    return icon;
}

}  // namespace kx::ui
