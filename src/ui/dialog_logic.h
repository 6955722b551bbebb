// What the settings dialog and the two server-list windows do to the
// gateway's settings and to IRC-S.CFG, without Qt.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/servers.h"
#include "core/gateway.h"

namespace kx::ui {

// ---- Settings dialog (frmKoConfig) ----------------------------------------

// The dialog's controls: check boxes hold 0 (clear), 1 (checked), 2 (greyed).
struct ConfigDialogValues {
    int minToTray = 0;
    std::string maxLogSize;
    int saveWindowPos = 0;
    int saveStats = 0;
    int closeToTaskbar = 0;
};

// Filling the controls from the settings. nullopt when a switch holds a value
// a check box cannot take (anything but 0, 1 or 2): the dialog then says
// "An error occurred; closing configuration." and closes.
std::optional<ConfigDialogValues> ConfigDialogLoad(const GatewaySettings& s);

// The settings OK stores (before they are saved and the configuration is
// reloaded): the check boxes through ToIntegerClamped of their value as text,
// the log size through ToLongClamped of the box.
GatewaySettings ConfigDialogStore(const ConfigDialogValues& v);

// OK: stores the values, SaveSettings, LoadConfiguration. Returns the fatal
// error text of LoadConfiguration when the host BBS can no longer be found.
std::optional<std::string> ConfigDialogOk(Gateway& g, const ConfigDialogValues& v);

inline constexpr const char* kConfigLoadError = "An error occurred; closing configuration.";

// ---- IRC server list editor (bramirc) -------------------------------------

inline constexpr int kMaxListedServers = 100;

// One list item: " 1: irc.example.org            - 6667  0".
std::string ServerListItem(int k, int n, std::string_view line);
std::vector<std::string> ServerListItems(const std::vector<std::string>& lines);

struct ServerListButtons {
    bool edit = false, del = false, moveUp = false, moveDown = false, insert = false;
};
ServerListButtons ServerListButtonStates(int itemCount);
std::string ServerListFrameCaption(int itemCount);

// The list editor's model: the raw lines of IRC-S.CFG and the selection.
// Every command writes the file at once (save, reload). Lines of the file
// after the 101st non-blank one are not listed; SaveIrcServers keeps them.
// Open, Reload and the commands throw std::runtime_error (naming the file
// and the reason) when the file cannot be read or written; a command whose
// file could not be written leaves the model as it was.
class ServerListModel {
public:
    explicit ServerListModel(std::string mainDir);

    // Creates IRC-S.CFG if missing, loads it, selects item 0 when there is one.
    void Open();
    // Reloads the file (after the one-server dialog closed) keeping the selection.
    void Reload();

    const std::vector<std::string>& Lines() const { return lines_; }
    int Count() const { return static_cast<int>(lines_.size()); }
    int Selected() const { return selected_; }  // -1: none
    void Select(int i) { selected_ = (i >= 0 && i < Count()) ? i : -1; }

    // The commands; each returns false when it does nothing.
    bool Insert();
    bool Delete();
    bool MoveUp();
    bool MoveDown();
    // 1-based line number that Edit hands to the one-server dialog; 0 = none.
    int EditIndex() const { return selected_ >= 0 ? selected_ + 1 : 0; }

    const std::string& MainDir() const { return mainDir_; }

private:
    void SaveAndReload(const std::vector<std::string>& lines);

    std::string mainDir_;
    std::vector<std::string> lines_;
    int selected_ = -1;
};

// ---- One-server dialog (bramircedit) --------------------------------------

struct ServerEditValues {
    std::string host;
    std::string port;
    ServerSwitches switches;
};

// The dialog's fields for one line of the list.
ServerEditValues ServerEditLoad(std::string_view line);
// "IRC Server " + index + " / " + count.
std::string ServerEditCaption(int index, int count);
// OK of the one-server dialog: reads the file, replaces line `index`
// (1-based) by the dialog's fields (the old line's password carried over),
// saves. Returns false when the line no longer exists.
bool ServerEditOk(std::string_view mainDir, int index, const ServerEditValues& v);

}  // namespace kx::ui
