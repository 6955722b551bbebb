/*
 * Turns key presses into edits of one input line. Apply handles a key and returns Changed, Submit
 * or None; after Submit the text stays until Take stores it in the history and empties the editor.
 * The cursor is an index from 0 to chars_.size(), and each edit keeps it in that range. Browsing
 * the history parks the unfinished line in draft_, and a run of Tabs keeps its own state until
 * another key arrives.
 */
#include "door/editor.h"

#include <algorithm>
#include <cctype>

namespace kx::door {

namespace {
bool StartsNoCase(const std::string& s, const std::string& prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        // tolower needs the cast, since a negative char is outside its domain. An empty prefix
        // matches every string.
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}
}  // namespace

std::string LineEditor::Text() const {
    std::string s;
    for (const auto& c : chars_) s += c;
    return s;
}

// Leaves the history position and the draft alone; Take resets those itself.
void LineEditor::Clear() {
    chars_.clear();
    cursor_ = 0;
    completing_ = false;
}

void LineEditor::SetText(const std::string& utf8) {
    chars_ = SplitUtf8(utf8);
    if (chars_.size() > max_) chars_.resize(max_);
    cursor_ = chars_.size();
}

// A full line ignores the character without notice.
void LineEditor::Insert(const std::string& ch) {
    if (chars_.size() >= max_) return;
    chars_.insert(chars_.begin() + static_cast<long>(cursor_), ch);
    ++cursor_;
}

std::string LineEditor::Take() {
    std::string line = Text();
    // Only a repeat of the newest entry is left out; the same line further back is stored again.
    if (!line.empty() && (history_.empty() || history_.back() != line)) {
        history_.push_back(line);
        if (history_.size() > historyMax_) history_.pop_front();
    }
    // Set after the push and the pop, so it points just past the newest entry and the next Up
    // starts there.
    historyPos_ = history_.size();
    draft_.clear();
    Clear();
    return line;
}

// The first Tab records the word's start and what was typed; later Tabs search with that and not
// with the name just inserted. With "al" at the line's start and the nicks Alan and Alice, Tabs
// give "Alan: ", "Alice: ", then "Alan: " again.
void LineEditor::Complete(const std::vector<std::string>& nicks) {
    if (!completing_) {
        size_t start = cursor_;
        while (start > 0 && chars_[start - 1] != " ") --start;
        completePrefix_.clear();
        for (size_t i = start; i < cursor_; ++i) completePrefix_ += chars_[i];
        completeStart_ = start;
        completeIndex_ = 0;
        completing_ = true;
    }
    std::vector<std::string> hits;
    for (const auto& n : nicks) {
        if (StartsNoCase(n, completePrefix_)) hits.push_back(n);
    }
    // Sorting gives the index a steady order, whatever order `nicks` comes in.
    std::sort(hits.begin(), hits.end());
    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
    if (hits.empty()) return;
    // The list is rebuilt on each Tab and may have shrunk; the modulo keeps the index inside it
    // and also wraps round.
    std::string word = hits[completeIndex_ % hits.size()];
    ++completeIndex_;
    word += completeStart_ == 0 ? ": " : " ";
    // Replace from the word's start to the cursor.
    chars_.erase(chars_.begin() + static_cast<long>(completeStart_), chars_.begin() + static_cast<long>(cursor_));
    cursor_ = completeStart_;
    // Insert moves the cursor to the end of the new word, so the next Tab replaces exactly this
    // text.
    for (const auto& ch : SplitUtf8(word)) Insert(ch);
}

LineEditor::Result LineEditor::Apply(const Key& k, const std::vector<std::string>& nicks) {
    // After any other key the recorded start may no longer fit the line, so the next Tab has to
    // look for the word afresh.
    if (k.type != KeyType::Tab) completing_ = false;
    switch (k.type) {
        case KeyType::Char:
            Insert(k.text);
            return Result::Changed;
        case KeyType::Enter:
            return Result::Submit;
        case KeyType::Tab:
            Complete(nicks);
            return Result::Changed;
        case KeyType::Backspace:
            if (cursor_ == 0) return Result::None;
            chars_.erase(chars_.begin() + static_cast<long>(--cursor_));
            return Result::Changed;
        case KeyType::Delete:
            if (cursor_ >= chars_.size()) return Result::None;
            chars_.erase(chars_.begin() + static_cast<long>(cursor_));
            return Result::Changed;
        case KeyType::Left:
            if (cursor_ > 0) --cursor_;
            return Result::Changed;
        case KeyType::Right:
            if (cursor_ < chars_.size()) ++cursor_;
            return Result::Changed;
        case KeyType::Home:
            cursor_ = 0;
            return Result::Changed;
        case KeyType::End:
            cursor_ = chars_.size();
            return Result::Changed;
        case KeyType::Up:
            if (historyPos_ == 0) return Result::None;
            // Saved only on leaving the line being typed, so further Ups do not overwrite the
            // draft with a history entry.
            if (historyPos_ == history_.size()) draft_ = Text();
            SetText(history_[--historyPos_]);
            return Result::Changed;
        case KeyType::Down:
            if (historyPos_ >= history_.size()) return Result::None;
            ++historyPos_;
            SetText(historyPos_ == history_.size() ? draft_ : history_[historyPos_]);
            return Result::Changed;
        case KeyType::Ctrl:
            switch (k.ctrl) {
                case 'A': cursor_ = 0; return Result::Changed;
                case 'E': cursor_ = chars_.size(); return Result::Changed;
                case 'U':
                    chars_.erase(chars_.begin(), chars_.begin() + static_cast<long>(cursor_));
                    cursor_ = 0;
                    return Result::Changed;
                case 'K':
                    // Only ever shortens, as the cursor is never beyond the end.
                    chars_.resize(cursor_);
                    return Result::Changed;
                // Removes the blanks before the cursor, then the word before them: "one two  "
                // leaves "one ".
                case 'W': {
                    size_t start = cursor_;
                    while (start > 0 && chars_[start - 1] == " ") --start;
                    while (start > 0 && chars_[start - 1] != " ") --start;
                    chars_.erase(chars_.begin() + static_cast<long>(start), chars_.begin() + static_cast<long>(cursor_));
                    cursor_ = start;
                    return Result::Changed;
                }
                case 'D':
                    if (cursor_ < chars_.size()) chars_.erase(chars_.begin() + static_cast<long>(cursor_));
                    return Result::Changed;
                default:
                    return Result::None;
            }
        default:
            return Result::None;
    }
}

}  // namespace kx::door
