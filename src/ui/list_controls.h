// The list-control operations of the dialogs on Qt widgets, and the byte
// text <-> screen text conversion (the gateway's texts are single bytes,
// shown as Latin-1, or in the BBS's code page where one is set).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <QString>

#include "util/charset.h"

class QComboBox;
class QListWidget;

namespace kx::ui {

inline QString ToQt(std::string_view bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
std::string FromQt(const QString& text);
// CR LF and lone CR become LF, for labels and text boxes.
QString ToQtLines(std::string_view bytes);
// Bytes in the BBS's code page (BBS and caller names, activity lines);
// CodePage::None reads them as Latin-1 like ToQt.
QString ToQt(std::string_view bytes, CodePage cp);
QString ToQtLines(std::string_view bytes, CodePage cp);

// Appends the text to the combo box's list and stores the item number with
// the new entry (the entry's Qt::UserRole data).
void ComboAddItem(QComboBox* combo, const std::string& value, int32_t itemNumber);
void ComboAddItem(QComboBox* combo, int64_t value, int32_t itemNumber);
// Appends the text to the list box.
void ListAddItem(QListWidget* list, const std::string& value);
void ListAddItem(QListWidget* list, int64_t value);
// Removes every entry of the list box.
void ListClear(QListWidget* list);

}  // namespace kx::ui
