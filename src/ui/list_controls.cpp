/*
 * Converts between the program's single-byte text and QString, and fills Qt list controls from it.
 * Text without a code page is read as Latin-1, other text goes through UTF-8, and the integer
 * overloads format their number and pass it to the string ones.
 */
#include "ui/list_controls.h"

#include <QComboBox>
#include <QListWidget>

#include "util/text.h"

namespace kx::ui {

// A character outside Latin-1 has no byte to map to, so it does not survive this conversion.
std::string FromQt(const QString& text) {
    QByteArray a = text.toLatin1();
    return std::string(a.constData(), static_cast<size_t>(a.size()));
}

QString ToQtLines(std::string_view bytes) { return ToQtLines(bytes, CodePage::None); }

QString ToQt(std::string_view bytes, CodePage cp) {
    if (cp == CodePage::None) return ToQt(bytes);
    const std::string utf8 = CodePageToUtf8(bytes, cp);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString ToQtLines(std::string_view bytes, CodePage cp) {
    QString s = ToQt(bytes, cp);
    // Pairs go first: replacing lone CRs before them would turn one CR LF into two line breaks.
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

void ComboAddItem(QComboBox* combo, const std::string& value, int32_t itemNumber) {
    if (!combo) return;
    combo->addItem(ToQt(value), QVariant(static_cast<int>(itemNumber)));
}

void ComboAddItem(QComboBox* combo, int64_t value, int32_t itemNumber) {
    ComboAddItem(combo, Trim(std::to_string(value)), itemNumber);
}

void ListAddItem(QListWidget* list, const std::string& value) {
    if (!list) return;
    list->addItem(ToQt(value));
}

void ListAddItem(QListWidget* list, int64_t value) { ListAddItem(list, Trim(std::to_string(value))); }

void ListClear(QListWidget* list) {
    if (list) list->clear();
}

}  // namespace kx::ui
