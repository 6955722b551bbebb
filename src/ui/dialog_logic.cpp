/*
 * Holds the rules behind the settings dialog and the two server-list windows, free of any widget.
 * Settings pass from the gateway to plain values and back, then are saved and reloaded. The list
 * model edits a copy of its lines, writes that to the file, reads the file back and only then
 * moves the selection, so the file stays the authority. The one-server functions work on the file
 * directly, and the model picks up their change through Reload.
 */
#include "ui/dialog_logic.h"

#include <algorithm>
#include <cctype>

#include "config/hostbbs.h"
#include "config/servers.h"
#include "config/settings.h"
#include "util/files.h"
#include "util/text.h"

namespace kx::ui {

namespace {

bool CheckBoxValue(int v) { return v == 0 || v == 1 || v == 2; }

// Changes ASCII letters only, whatever the locale; other bytes pass through untouched.
std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// Counts decimal digits by repeated division: 100 becomes 10, then 1, giving 3. Anything below 10,
// including 0, gives 1.
int Digits(int n) {
    int d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

}  // namespace

// ---- Settings dialog ------------------------------------------------------

std::optional<ConfigDialogValues> ConfigDialogLoad(const GatewaySettings& s) {
    // All four switches are tested before any value is copied, so the caller gets a complete set
    // or none.
    if (!CheckBoxValue(s.vMinToTray) || !CheckBoxValue(s.vSaveWindowPos) ||
        !CheckBoxValue(s.vSaveStats) || !CheckBoxValue(s.vCloseToTaskbar))
        return std::nullopt;
    ConfigDialogValues v;
    v.minToTray = s.vMinToTray;
    v.maxLogSize = PlainNumber(s.vMaxLogSize);
    v.saveWindowPos = s.vSaveWindowPos;
    v.saveStats = s.vSaveStats;
    v.closeToTaskbar = s.vCloseToTaskbar;
    return v;
}

// Starts from a default GatewaySettings, so a field added to that struct must be set here too or
// OK puts it back to its default.
GatewaySettings ConfigDialogStore(const ConfigDialogValues& v) {
    GatewaySettings s;
    s.vMinToTray = ToIntegerClamped(std::to_string(v.minToTray));
    s.vMaxLogSize = ToLongClamped(v.maxLogSize);
    s.vSaveWindowPos = ToIntegerClamped(std::to_string(v.saveWindowPos));
    s.vSaveStats = ToIntegerClamped(std::to_string(v.saveStats));
    s.vCloseToTaskbar = ToIntegerClamped(std::to_string(v.closeToTaskbar));
    return s;
}

// Saving has to come before the reload, which would otherwise bring the old values back from disk.
std::optional<std::string> ConfigDialogOk(Gateway& g, const ConfigDialogValues& v) {
    g.settings = ConfigDialogStore(v);
    SaveSettings(g);
    return LoadConfiguration(g);
}

// ---- Server list editor ---------------------------------------------------

std::string ServerListItem(int k, int n, std::string_view line) {
    // The host is lowered for display only; the line in the file keeps its case.
    IrcServerEntry e = ParseIrcServerLine(line);
    // The number is padded to the width of the total, so with 12 servers the fifth reads " 5" and
    // lines up with "12".
    std::string s = PadText(std::to_string(k), Digits(n), " ", "PAD_LEFT");
    s += ": ";
    s += PadText(Lower(e.host), 25, " ", "PAD_RIGHT");
    s += " - ";
    s += PadText(e.port, 5, " ", "PAD_RIGHT");
    s += " ";
    s += std::to_string(e.flags);
    return s;
}

std::vector<std::string> ServerListItems(const std::vector<std::string>& lines) {
    std::vector<std::string> items;
    items.reserve(lines.size());
    const int n = static_cast<int>(lines.size());
    // k counts from 1 for display, hence the k - 1. The padding depends on n, so going from 9 to
    // 10 lines changes the earlier items as well.
    for (int k = 1; k <= n; ++k) items.push_back(ServerListItem(k, n, lines[k - 1]));
    return items;
}

// Depends on the count alone: one item allows edit and delete, two allow moving, and 100 stop
// inserting. The move commands check the selection themselves.
ServerListButtons ServerListButtonStates(int itemCount) {
    ServerListButtons b;
    b.edit = b.del = itemCount >= 1;
    b.moveUp = b.moveDown = itemCount >= 2;
    b.insert = itemCount < kMaxListedServers;
    return b;
}

std::string ServerListFrameCaption(int itemCount) {
    return "IRC Servers (" + std::to_string(itemCount) + ")";
}

ServerListModel::ServerListModel(std::string mainDir) : mainDir_(std::move(mainDir)) {}

void ServerListModel::Open() {
    CreateEmptyFile(IrcServerFilePath(mainDir_), false, kServerFileMode);
    // Emptied before the read, so a load that throws leaves an empty list with no selection
    // instead of stale lines.
    lines_.clear();
    selected_ = -1;
    lines_ = LoadIrcServers(mainDir_);
    selected_ = lines_.empty() ? -1 : 0;
}

void ServerListModel::Reload() {
    int keep = selected_;
    lines_ = LoadIrcServers(mainDir_);
    // Select checks the old index against the new count: index 4 becomes -1 if only four lines
    // remain.
    Select(keep);
}

// The caller must set the selection afterwards, as selected_ still refers to the old list. If
// saving or loading throws, lines_ and the selection both stay as they were.
void ServerListModel::SaveAndReload(const std::vector<std::string>& lines) {
    // The model changes only once the file holds the new list.
    SaveIrcServers(mainDir_, lines);
    lines_ = LoadIrcServers(mainDir_);
}

bool ServerListModel::Insert() {
    if (Count() >= kMaxListedServers) return false;
    std::vector<std::string> lines = lines_;
    lines.push_back(kNewServerLine);
    SaveAndReload(lines);
    Select(Count() - 1);
    return true;
}

bool ServerListModel::Delete() {
    if (selected_ < 0 || selected_ >= Count()) return false;
    const int i = selected_;
    std::vector<std::string> lines = lines_;
    // The line is blanked rather than erased from the copy, so the positions of the lines after it
    // do not shift in what SaveIrcServers receives.
    lines[i].clear();
    SaveAndReload(lines);
    // The selection stays at the same place, now the following server. Deleting index 2 of three
    // leaves two, so it falls back to index 1; an empty list selects nothing.
    if (Count() > i)
        Select(i);
    else if (Count() > 0)
        Select(i - 1);
    else
        Select(-1);
    return true;
}

bool ServerListModel::MoveUp() {
    const int i = selected_;
    // i < 1 rejects both the top item and no selection (-1).
    if (Count() < 2 || i < 1 || i >= Count()) return false;
    std::vector<std::string> lines = lines_;
    std::swap(lines[i], lines[i - 1]);
    SaveAndReload(lines);
    Select(i - 1);
    return true;
}

bool ServerListModel::MoveDown() {
    const int i = selected_;
    // The last item has nothing below it to swap with, so the upper limit is Count() - 1 here.
    if (Count() < 2 || i < 0 || i >= Count() - 1) return false;
    std::vector<std::string> lines = lines_;
    std::swap(lines[i], lines[i + 1]);
    SaveAndReload(lines);
    Select(i + 1);
    return true;
}

// ---- One-server dialog ----------------------------------------------------

ServerEditValues ServerEditLoad(std::string_view line) {
    IrcServerEntry e = ParseIrcServerLine(line);
    ServerEditValues v;
    v.host = Trim(e.host);
    v.port = e.port;
    v.switches = DecodeServerFlags(e.flags);
    return v;
}

std::string ServerEditCaption(int index, int count) {
    return "IRC Server " + std::to_string(index) + " / " + std::to_string(count);
}

// The index is checked against the file as it is now, not as it was when the dialog opened, so a
// list that has since become shorter is refused without a write.
bool ServerEditOk(std::string_view mainDir, int index, const ServerEditValues& v) {
    std::vector<std::string> lines = LoadIrcServers(mainDir);
    if (index < 1 || index > static_cast<int>(lines.size())) return false;
    lines[index - 1] = RewriteIrcServerLine(lines[index - 1], v.host, v.port, v.switches);
    SaveIrcServers(mainDir, lines);
    return true;
}

}  // namespace kx::ui
