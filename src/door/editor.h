// The caller's input line: characters (UTF-8, one string each), a cursor,
// editing keys, a history and nickname completion.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "door/keys.h"

namespace kx::door {

class LineEditor {
public:
    explicit LineEditor(size_t maxChars = 400, size_t historySize = 50) : max_(maxChars), historyMax_(historySize) {}

    enum class Result { None, Changed, Submit };
    // Applies one key. Enter gives Submit (the line is in Take()). Keys the
    // editor does not handle give None. `nicks` are the completions for Tab.
    Result Apply(const Key& k, const std::vector<std::string>& nicks = {});
    // The submitted line (added to the history when not empty); the editor
    // starts over empty.
    std::string Take();

    std::string Text() const;
    const std::vector<std::string>& chars() const { return chars_; }
    size_t cursor() const { return cursor_; }
    void Clear();

private:
    void Insert(const std::string& ch);
    void Complete(const std::vector<std::string>& nicks);
    void SetText(const std::string& utf8);

    std::vector<std::string> chars_;
    size_t cursor_ = 0;
    size_t max_;
    std::deque<std::string> history_;
    size_t historyMax_;
    size_t historyPos_ = 0;  // == history_.size(): the line being typed
    std::string draft_;
    // Tab completion in progress: where the word starts, what was typed, which candidate
    bool completing_ = false;
    size_t completeStart_ = 0;
    std::string completePrefix_;
    size_t completeIndex_ = 0;
};

}  // namespace kx::door
