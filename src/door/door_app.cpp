/*
 * Runs one caller's chat from first byte to last: input is decoded into keys, edited into lines
 * and turned into IRC lines for the gateway, while the gateway's text flows back through the chat
 * windows to the screen. RunDoor gathers the settings; DoorApp::Run then does the work in one poll
 * loop on one thread. The methods share phase_, which moves from Probing through PickServer and
 * Connecting to Session, and Done stops the loop from wherever it is set. Handlers mark dirty_ and
 * leave drawing to Render, and output collects in outBuf_ until Flush can write it. Leave has to
 * run before the process ends, since it hangs up the gateway's session.
 */
#include "door/door_app.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "door/ascii.h"
#include "door/chat.h"
#include "door/commands.h"
#include "door/door_config.h"
#include "door/dropfile.h"
#include "door/editor.h"
#include "door/exchange_door.h"
#include "door/keys.h"
#include "door/screen.h"
#include "door/telnet.h"
#include "door/view.h"
#include "util/charset.h"
#include "util/text.h"

namespace kx::door {

namespace {

using Clock = std::chrono::steady_clock;
// Seconds on the steady clock, so setting the system time does not move a deadline. The value has
// meaning only next to other results of Now().
double Now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

// The reason goes to stderr and the code is handed back, so a caller can write "return Fail(...)".
// Code 2 is used for missing or wrong options, 1 for a setup that cannot work, 0 when the BBS has
// already gone.
int Fail(int code, const std::string& why) {
    std::fprintf(stderr, "korvex-door: %s\n", why.c_str());
    return code;
}

// The caller's line as the BBS handed it over, put back whatever way the
// door ends: the terminal's settings and the descriptors' file status flags
// (O_NONBLOCK is a flag of the open file the BBS shares with the door).
struct CallerGuard {
    // A descriptor of -1 means there is nothing to put back for it.
    int termFd = -1;
    termios saved{};
    int inFd = -1, inFlags = -1, outFd = -1, outFlags = -1;
    ~CallerGuard() { Restore(); }
    // Runs twice on the normal way out, once from Run and once from the destructor; the
    // descriptors set to -1 make the second call do nothing. TCSAFLUSH also discards input not yet
    // read, so stray keys do not reach the BBS.
    void Restore() {
        if (termFd >= 0) ::tcsetattr(termFd, TCSAFLUSH, &saved);
        termFd = -1;
        // Flags of -1 mean F_GETFL failed, and then nothing is written back.
        if (inFd >= 0 && inFlags >= 0) ::fcntl(inFd, F_SETFL, inFlags);
        if (outFd >= 0 && outFlags >= 0) ::fcntl(outFd, F_SETFL, outFlags);
        inFd = outFd = -1;
    }
};

// Probing waits for the terminal's answers about size and characters. PickServer is also passed
// through briefly when the server is already known. Connecting lasts from the written request to
// the ready file. Nothing leads out of Done.
enum class Phase { Probing, PickServer, Connecting, Session, Done };

// An object must stay where it was built: the mask that StartSession gives to chat_ captures this.
class DoorApp {
public:
    // The nick is read from o_, not from the parameter, which has been moved from by then. This
    // relies on o_ being declared before chat_.
    DoorApp(DoorOptions o, DropInfo drop) : o_(std::move(o)), drop_(std::move(drop)), chat_(o_.nick) {
        // When no code page can be parsed, cp_ stays None and text passes to the gateway as UTF-8.
        if (const auto cp = ParseCodePage(CodePageFromInstallation(o_.mainDir))) cp_ = *cp;
    }
    int Run();

private:
    // I/O
    void Out(std::string_view bytes);
    void Flush();
    void ReadCaller();
    void OnKeys(const std::vector<Key>& keys);
    void OnKey(const Key& k);
    void CarrierLost(const char* why);
    // Sends what is left to the caller and waits (until `until`, at most)
    // for the terminal to show that it has arrived.
    void DeliverLastScreen(double until);
    // session
    void StartSession();
    void Tick();
    void PumpOutput();
    void PumpCommands();
    void Queue(const std::string& utf8Line);
    void Leave(const std::string& quitMessage);
    void Submit(const std::string& line);
    // screen
    void Render(bool force = false);
    void LineModeOutput();
    void PickPrompt();
    void SetSize(int cols, int rows);
    std::string ToGateway(std::string_view utf8) const;
    std::string FromGateway(std::string_view bytes) const;
    void WatchOutput();
    double NextDeadline(double now) const;

    DoorOptions o_;
    DropInfo drop_;
    Chat chat_;
    LineEditor editor_;
    KeyDecoder keys_;
    TelnetParser telnet_;
    // Once this is set, Out escapes what it sends and ReadCaller runs input through the telnet
    // parser. It is not switched off again.
    bool telnetOn_ = false;
    TermCharset cs_ = TermCharset::Cp437;
    bool lineMode_ = false;
    CodePage cp_ = CodePage::None;
    int inFd_ = 0, outFd_ = 1;
    bool socketIo_ = false;
    int cols_ = 80, rows_ = 24;
    // What the terminal is taken to show now; Diff sends the changes from it. fullRedraw_ says
    // that this picture can no longer be relied on.
    Grid shown_;
    bool fullRedraw_ = true;
    bool dirty_ = true;
    double lastFrame_ = 0;
    // Bytes waiting to be written, already encoded and telnet-escaped. Telnet's own commands are
    // appended here directly, because Out would escape them.
    std::string outBuf_;
    Phase phase_ = Phase::Probing;
    // End of the probing phase; 0 makes the next tick end it.
    double probeUntil_ = 0;
    bool probeSize_ = false, probeCharset_ = false;
    std::vector<ServerEntry> servers_;
    ServerEntry server_;
    ProfanityFilter profanity_;
    bool filterOn_ = false;
    std::unique_ptr<NodeFiles> files_;
    // -1 stands for no watch. A missing watch_ makes Tick try again and makes Run tick more often.
    int inotifyFd_ = -1, watch_ = -1, watchReady_ = -1;
    double connectUntil_ = 0;
    double sessionAt_ = 0;
    double lastOutput_ = 0;
    std::deque<std::string> queue_;
    double nextTick_ = 0;
    // 1e18 stands for no time limit; comparisons with 1e17 tell it from a real moment on the
    // clock.
    double endAt_ = 1e18;
    int warned_ = 0;  // time warnings given: 1 = 5 min, 2 = 1 min
    // Starts at -2 because -1 already means no limit, so the first tick always sees a change and
    // draws.
    int shownMinutes_ = -2;  // the minutes left the status line was last drawn for
    double lastKey_ = 0;
    bool idleWarned_ = false;
    int idleSeconds_ = 600;
    double escAt_ = 0;
    double partialSince_ = 0;
    bool listPaging_ = false;
    // The anchor is the number of wrapped rows the window held when the list was asked for, which
    // is where the list begins.
    int listWindow_ = 0, listAnchor_ = 0;
    int exitCode_ = 0;
    pid_t parent_ = 0;
    bool carrier_ = true;
    // The input text as last echoed in line mode. Its length tells how much of the line must be
    // blanked before something else is printed there.
    std::string lineModeTyped_;
};

// The mask is applied first, while the text is still UTF-8, and the code page conversion follows.
std::string DoorApp::ToGateway(std::string_view utf8) const {
    std::string s = filterOn_ ? profanity_.Mask(utf8) : std::string(utf8);
    return cp_ == CodePage::None ? s : ServerToCodePage(s, cp_, "UTF-8");
}

// Without a code page the whole text is judged at once: valid UTF-8 is kept as it is, anything
// else is read as CP437.
std::string DoorApp::FromGateway(std::string_view bytes) const {
    if (cp_ != CodePage::None) return CodePageToUtf8(bytes, cp_);
    return IsValidUtf8(bytes) ? std::string(bytes) : CodePageToUtf8(bytes, CodePage::CP437);
}

void DoorApp::Out(std::string_view bytes) {
    // The limit is 1 MiB. Dropping the backlog leaves the terminal in an unknown state, hence the
    // full redraw; the new bytes are still appended.
    if (outBuf_.size() > (1 << 20)) {  // a caller who reads nothing: start over later
        outBuf_.clear();
        fullRedraw_ = true;
    }
    outBuf_ += telnetOn_ ? TelnetParser::Escape(bytes) : std::string(bytes);
    Flush();
}

// Writes until the buffer is empty or the descriptor would block. What remains is tried again when
// Run's poll reports POLLOUT.
void DoorApp::Flush() {
    while (!outBuf_.empty()) {
        // MSG_NOSIGNAL makes a closed socket show up as an error here, without a SIGPIPE as well.
        const ssize_t n = socketIo_ ? ::send(outFd_, outBuf_.data(), outBuf_.size(), MSG_NOSIGNAL)
                                    : ::write(outFd_, outBuf_.data(), outBuf_.size());
        if (n > 0) {
            outBuf_.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // CarrierLost returns before its own clearing once the phase is Done, so the undeliverable
        // bytes are dropped here.
        outBuf_.clear();
        CarrierLost("output failed");
        return;
    }
}

void DoorApp::CarrierLost(const char* why) {
    // Set before the test for Done, so that a line lost during the last screen stops
    // DeliverLastScreen from waiting.
    carrier_ = false;
    if (phase_ == Phase::Done) return;
    std::fprintf(stderr, "korvex-door: carrier lost (%s)\n", why);
    outBuf_.clear();
    Leave("Carrier lost");
}

// The first call decides. After Tick's "Time is up", the "Back to the BBS" at the end of Run does
// nothing. A running session gets a quit with the message, a pending connection gets an empty
// request, and before StartSession there is nothing to hang up.
void DoorApp::Leave(const std::string& quitMessage) {
    if (phase_ == Phase::Done) return;
    if (files_) {
        if (phase_ == Phase::Session && !files_->SessionEnded()) {
            // If the quit cannot be written, an empty request is the second way to end the
            // session.
            if (!files_->HangUp(HangUpKind::Quit, ToGateway(quitMessage))) files_->HangUp(HangUpKind::EmptyRequest);
        } else if (phase_ == Phase::Connecting) {
            files_->HangUp(HangUpKind::EmptyRequest);
        }
    }
    phase_ = Phase::Done;
}

void DoorApp::SetSize(int cols, int rows) {
    // Sizes come from the terminal, telnet or options, so they are held to what the drawing code
    // is given: a reported width of 20 becomes 40, one of 999 becomes 500.
    cols_ = std::clamp(cols, 40, 500);
    rows_ = std::clamp(rows, 12, 300);
    fullRedraw_ = true;
    dirty_ = true;
}

void DoorApp::Queue(const std::string& utf8Line) {
    // At most 20 lines wait; the next one is refused with a note and not stored.
    if (queue_.size() >= 20) {
        chat_.Note("Too fast: a line was not sent.", 12);
        return;
    }
    queue_.push_back(utf8Line);
    PumpCommands();
}

// Called after queueing, on session ticks and after file events, so a line held back now gets
// another try. If no welcome is seen, lines go out anyway 15 seconds after the session began.
void DoorApp::PumpCommands() {
    if (!files_ || phase_ != Phase::Session) return;
    // Lines wait for the server's welcome (a JOIN before it is refused).
    if (!chat_.welcomed() && Now() < sessionAt_ + 15) return;
    while (!queue_.empty()) {
        // A line leaves the queue only after it has been written. A failed write keeps it at the
        // front, so the order holds.
        if (!files_->WriteCommand(ToGateway(queue_.front()))) return;
        queue_.pop_front();
    }
}

void DoorApp::PumpOutput() {
    if (!files_ || phase_ != Phase::Session) return;
    // One take reads all that is unread; what the gateway writes after it
    // is the next inotify event (or the next tick's look).
    if (const std::string text = files_->TakeOutput(); !text.empty()) {
        chat_.AddServerText(FromGateway(text));
        dirty_ = true;
        lastOutput_ = Now();
    }
    // Keeps the view pinned to the start of a list while more of it arrives. scroll counts rows up
    // from the bottom: with 150 rows in all, a pane of 20 and an anchor of 100, it becomes 30, so
    // the pane starts right after the first 100 rows. While the list is shorter than the pane, it
    // stays 0.
    if (listPaging_ && chat_.current() == listWindow_) {
        Window& w = chat_.Current();
        const int total = WrappedRows(w, cols_);
        w.scroll = std::max(0, total - PaneRows(rows_) - listAnchor_);
    }
    // The time is taken when a partial line is first noticed and is not renewed while one remains;
    // Tick shows it after 0.3 seconds.
    if (chat_.HasPartial() && partialSince_ == 0) partialSince_ = Now();
    if (!chat_.HasPartial()) partialSince_ = 0;
}

void DoorApp::WatchOutput() {
    if (inotifyFd_ < 0 || !files_) return;
    if (watch_ >= 0) ::inotify_rm_watch(inotifyFd_, watch_);
    // When the file does not exist this yields -1, which Tick takes as the sign to try again.
    watch_ = ::inotify_add_watch(inotifyFd_, files_->Path('A').c_str(),
                                 IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW);
}

void DoorApp::PickPrompt() {
    chat_.Note("Servers of this BBS:", 15);
    for (size_t i = 0; i < servers_.size() && i < 20; ++i) {
        chat_.Note("  " + std::to_string(i + 1) + ") " + servers_[i].host + " port " + servers_[i].port, 7);
    }
    chat_.Note("Type the number of a server and Enter (/quit to leave).", 14);
    dirty_ = true;
}

// Writes the connection request and returns at once; Tick later moves the phase to Session when
// the ready file appears. filterOn_ must be set before the request is built, because ToGateway
// depends on it.
void DoorApp::StartSession() {
    files_ = std::make_unique<NodeFiles>(o_.dataDir, o_.node);
    // The filter needs both the server entry's flag and a loaded word list.
    filterOn_ = server_.profanityFilter() && !profanity_.empty();
    if (filterOn_) chat_.mask = [this](std::string_view t) { return profanity_.Mask(t); };
    std::string real = drop_.realName.empty() ? chat_.nick() : drop_.realName;
    std::string user = Lower(NickFromHandle(chat_.nick()));
    // The user name is cut to 10 bytes: "moonwalker42" becomes "moonwalker".
    if (user.size() > 10) user.resize(10);
    // The real name stands last because it may contain spaces.
    const std::string userParams = user + " bbs korvex " + ToGateway(real);
    if (!files_->WriteRequest(server_.host, server_.port, ToGateway(chat_.nick()), userParams)) {
        chat_.Note("The gateway's files cannot be written; please tell the sysop.", 12);
        std::fprintf(stderr, "korvex-door: cannot write %s: %s\n", files_->Path('B').c_str(), std::strerror(errno));
        exitCode_ = 1;
        phase_ = Phase::Done;
        return;
    }
    chat_.Note("Connecting to " + server_.host + " ...", 14);
    phase_ = Phase::Connecting;
    // The gateway has 60 seconds before Tick gives up.
    connectUntil_ = Now() + 60;
    WatchOutput();
    dirty_ = true;
}

// The timed work: file checks, phase changes, then time and idle limits. Branches that reach Done
// return at once, so the limits below do not act on an ended session.
void DoorApp::Tick() {
    const double now = Now();
    // The output file was between the gateway's delete and create: watch the new one.
    if (files_ && watch_ < 0 && inotifyFd_ >= 0) {
        WatchOutput();
        // Text written to the new file before the watch existed raised no event, so it is fetched
        // now.
        PumpOutput();
    }
    // A changed parent id means the BBS process has ended. A parent of 1 or less is not a BBS to
    // watch.
    if (parent_ > 1 && ::getppid() != parent_) {
        CarrierLost("the BBS is gone");
        return;
    }
    if (phase_ == Phase::Probing && now >= probeUntil_) {
        // Clearing both flags makes OnKey ignore answers that come too late; the size and
        // character set chosen by Run stay.
        probeSize_ = probeCharset_ = false;
        phase_ = Phase::PickServer;
    }
    if (phase_ == Phase::Connecting) {
        if (files_->Ready()) {
            phase_ = Phase::Session;
            sessionAt_ = now;
            // The ready file's deletion ends the session: known at once.
            if (inotifyFd_ >= 0) {
                // If this fails, watchReady_ stays -1 and Run keeps ticking every second instead
                // of taking the long idle sleep.
                watchReady_ = ::inotify_add_watch(inotifyFd_, files_->Path('C').c_str(),
                                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW);
            }
            chat_.Note("Connected. /help lists the commands.", 10);
            // The JOIN waits in the queue until PumpCommands sees the welcome.
            if (!o_.channel.empty()) Queue("JOIN " + o_.channel);
            PumpOutput();
        } else if (files_->RequestGone() || now >= connectUntil_) {
            chat_.Note("The gateway could not connect to " + server_.host + ".", 12);
            // After a timeout the request still lies there and is replaced by an empty one. The
            // hang-up is thus done here, and the phase can be set directly without Leave.
            if (!files_->RequestGone()) files_->HangUp(HangUpKind::EmptyRequest);
            // Forced and before Done, because Run's loop draws nothing more after that.
            Render(true);
            phase_ = Phase::Done;
            return;
        }
    } else if (phase_ == Phase::Session) {
        PumpOutput();
        if (partialSince_ > 0 && now - partialSince_ > 0.3) {
            chat_.FlushPartial();
            partialSince_ = 0;
            dirty_ = true;
        }
        if (files_->SessionEnded()) {
            // A second look, since the gateway may have written its last lines after the first
            // one. It must come before Done, where PumpOutput does nothing.
            PumpOutput();
            chat_.FlushPartial();
            chat_.Note("The session has ended.", 12);
            Render(true);
            phase_ = Phase::Done;
            return;
        }
        PumpCommands();
    }
    // Time and idle limits.
    const double left = endAt_ - now;
    if (left <= 0) {
        chat_.Note("Your time on the BBS is up.", 12);
        Render(true);
        Leave("Time is up");
        return;
    }
    // The shorter warning is tested first: a caller who starts with 40 seconds gets that one
    // alone, because warned_ = 2 also rules out the five-minute warning.
    if (left <= 60 && warned_ < 2) {
        chat_.Note("One minute left on the BBS.", 12);
        warned_ = 2;
        Out("\a");
    } else if (left <= 300 && warned_ < 1) {
        chat_.Note("Five minutes left on the BBS.", 12);
        warned_ = 1;
    }
    const double idle = now - lastKey_;
    // An idle limit of 0 switches the check off.
    if (idleSeconds_ > 0 && idle >= idleSeconds_) {
        chat_.Note("Idle too long: back to the BBS.", 12);
        Render(true);
        Leave("Idle");
        return;
    }
    // Limits of 120 seconds or less give no warning, as it would be due at once. The default of
    // 600 warns after 480 idle seconds.
    if (idleSeconds_ > 120 && idle >= idleSeconds_ - 120 && !idleWarned_) {
        chat_.Note("You have been idle a while: two minutes until the door closes.", 12);
        idleWarned_ = true;
        Out("\a");
    }
    // The status line shows the minutes left.
    const int minutes = endAt_ > 1e17 ? -1 : static_cast<int>(left / 60);
    // Comparing with the last drawn value lets an idle session redraw once a minute instead of on
    // every tick.
    if (minutes != shownMinutes_) {
        shownMinutes_ = minutes;
        dirty_ = true;
    }
}

double DoorApp::NextDeadline(double now) const {
    // The next moment something is due: a time warning or the end, the
    // minute shown on the status line, the idle warning or limit; at the
    // latest a minute from now (a last look at the session's files).
    double next = now + 60;
    // Moments already past are skipped; taken as a deadline, they would keep Run's loop from
    // sleeping.
    auto consider = [&](double t) {
        if (t > now) next = std::min(next, t);
    };
    if (endAt_ < 1e17) {
        consider(endAt_ - 300);
        consider(endAt_ - 60);
        consider(endAt_);
        const double left = endAt_ - now;
        // The next change of the displayed minute. With 130 seconds left, 130 - 120 gives 10, so
        // the tick comes in 10.01 seconds, when 119.99 are left and the display drops from 2 to 1.
        // The extra 0.01 puts it past the boundary.
        consider(now + (left - std::floor(left / 60) * 60) + 0.01);
    }
    if (idleSeconds_ > 0) {
        consider(lastKey_ + idleSeconds_ - 120);
        consider(lastKey_ + idleSeconds_);
    }
    return next;
}

// In PickServer the line is a menu choice; in Connecting and Session it goes to RunInput, and IRC
// lines entered while connecting wait in the queue.
void DoorApp::Submit(const std::string& line) {
    lastKey_ = Now();
    idleWarned_ = false;
    if (phase_ == Phase::PickServer) {
        // atoi gives 0 for text that is no number, which falls outside the range and leads to the
        // hint below.
        const int n = std::atoi(line.c_str());
        if (TrimBlanks(line) == "/quit" || TrimBlanks(line) == "/q") return Leave("Back to the BBS");
        if (n >= 1 && n <= static_cast<int>(servers_.size())) {
            server_ = servers_[static_cast<size_t>(n - 1)];
            StartSession();
        } else {
            chat_.Note("Type a number from 1 to " + std::to_string(servers_.size()) + ".", 12);
        }
        return;
    }
    if (phase_ != Phase::Session && phase_ != Phase::Connecting) return;
    // Any entered line releases the pinned list; a new list request turns it on again further
    // down.
    listPaging_ = false;
    Outcome oc = RunInput(chat_, line);
    for (const auto& l : oc.ircLines) Queue(l);
    if (oc.setCharset) {
        cs_ = oc.charset;
        keys_.SetCharset(cs_);
        // The characters on screen were sent in the old encoding, so they must all be drawn again.
        fullRedraw_ = true;
        chat_.Note(std::string("Characters: ") + TermCharsetName(cs_), 7);
    }
    if (oc.showTime) {
        chat_.Note(endAt_ > 1e17 ? "No time limit."
                                 : "Time left on the BBS: " + std::to_string(static_cast<int>((endAt_ - Now()) / 60)) +
                                       " minutes.",
                   7);
    }
    if (oc.list) {
        // The list is shown a page at a time: the view stays at its start.
        chat_.Current().scroll = 0;
        listPaging_ = true;
        listWindow_ = chat_.current();
        // Measured after RunInput, so notes it added count as rows above the list.
        listAnchor_ = WrappedRows(chat_.Current(), cols_);
    }
    // Comes last: Leave sets Done, and after that PumpCommands writes nothing more.
    if (oc.quit) Leave(oc.quitMessage);
    dirty_ = true;
}

void DoorApp::OnKey(const Key& k) {
    // A cursor position report is the terminal's answer, not a key, so it does not touch the idle
    // time.
    if (k.type == KeyType::Cpr) {
        // Row 1 marks the answer to the character probe, which is sent from the top left corner.
        // The size probe answers from the bottom of the screen.
        if (probeCharset_ && k.row == 1) {
            // A UTF-8 terminal takes the three probe bytes as one character of little or no width
            // and reports column 1 or 2; with CP437 they fill three cells, giving column 4.
            cs_ = k.col <= 2 ? TermCharset::Utf8 : TermCharset::Cp437;
            keys_.SetCharset(cs_);
            probeCharset_ = false;
        } else if (probeSize_) {
            SetSize(k.col, k.row);
            probeSize_ = false;
        }
        // With both answers in, probing ends at the next tick instead of waiting out its time.
        if (!probeSize_ && !probeCharset_ && phase_ == Phase::Probing) probeUntil_ = 0;
        return;
    }
    lastKey_ = Now();
    idleWarned_ = false;
    // An idle session may have its next tick up to a minute away, computed from the old key time.
    // A key brings it to within a second.
    nextTick_ = std::min(nextTick_, lastKey_ + 1.0);
    // Keys pressed while probing count as activity but are otherwise dropped.
    if (phase_ == Phase::Probing) return;
    if (k.type == KeyType::PgUp || k.type == KeyType::PgDn) {
        listPaging_ = false;
        ScrollPages(chat_, cols_, rows_, k.type == KeyType::PgUp ? 1 : -1);
        dirty_ = true;
        return;
    }
    if (k.type == KeyType::Ctrl && (k.ctrl == 'N' || k.ctrl == 'P')) {
        const int n = static_cast<int>(chat_.windows().size());
        // Adding n - 1 steps back without going negative: with 3 windows, Ctrl-P in window 0 gives
        // 2, and Ctrl-N in window 2 gives 0.
        chat_.Select((chat_.current() + (k.ctrl == 'N' ? 1 : n - 1)) % n);
        dirty_ = true;
        return;
    }
    if (k.type == KeyType::Ctrl && k.ctrl == 'L') {
        fullRedraw_ = true;
        dirty_ = true;
        return;
    }
    const auto r = editor_.Apply(k, chat_.KnownNicks(chat_.current()));
    if (r == LineEditor::Result::Submit) {
        const std::string line = editor_.Take();
        if (lineMode_) Out("\r\n");
        // The cursor is now on a fresh line, so there is no echoed text left to blank.
        lineModeTyped_.clear();
        Submit(line);
    } else if (r == LineEditor::Result::Changed && lineMode_) {
        // Line mode echoes at the end of the line only.
        const std::string text = editor_.Text();
        // When the new text just extends the old, the added tail is enough: "hel" to "hello" sends
        // "lo". Deleting or inserting earlier in the line takes the other branch, which rewrites
        // it.
        if (text.size() > lineModeTyped_.size() && text.compare(0, lineModeTyped_.size(), lineModeTyped_) == 0) {
            std::string add;
            for (const auto& ch : SplitUtf8(text.substr(lineModeTyped_.size()))) add += EncodeForTerminal(ch, cs_);
            Out(add);
        } else {
            // Blanks the typed bytes plus 2 columns for the prompt, so "hello" takes 7 spaces. The
            // cap of cols_ - 1 keeps the cursor from wrapping to the next row.
            Out("\r" + std::string(std::min<size_t>(static_cast<size_t>(cols_ - 1), lineModeTyped_.size() + 2), ' ') +
                "\r> ");
            std::string all;
            for (const auto& ch : editor_.chars()) all += EncodeForTerminal(ch, cs_);
            Out(all);
        }
        lineModeTyped_ = text;
    }
    dirty_ = true;
}

void DoorApp::OnKeys(const std::vector<Key>& keys) {
    for (const Key& k : keys) {
        // Keys that arrived together with a quit, as in a paste, are not acted on after it.
        if (phase_ == Phase::Done) return;
        OnKey(k);
    }
}

void DoorApp::ReadCaller() {
    char buf[4096];
    // At most 8 reads of 4096 bytes in one turn, so a flood of input cannot hold up the session.
    // Poll reports the rest again.
    for (int round = 0; round < 8; ++round) {
        const ssize_t n = ::read(inFd_, buf, sizeof buf);
        if (n == 0) return CarrierLost("end of input");
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            return CarrierLost(std::strerror(errno));
        }
        std::string data(buf, static_cast<size_t>(n));
        // In "auto" mode a socket's input passes the parser even before telnet is known, to find
        // the first telnet command.
        if (telnetOn_ || (socketIo_ && o_.telnet == "auto")) {
            std::string plain, reply;
            const bool wasSeen = telnet_.seenIac();
            const bool resized = telnet_.Feed(data, plain, reply);
            if (!telnetOn_ && telnet_.seenIac() && !wasSeen) {
                telnetOn_ = true;
                // Appended directly, since these are telnet commands and must not be escaped.
                outBuf_ += telnet_.Offer();
            }
            if (!reply.empty()) outBuf_ += reply;
            Flush();
            // A width given as an option wins over the one telnet reports. A reported size also
            // makes the cursor probe's answer unnecessary.
            if (resized && o_.cols == 0) {
                SetSize(telnet_.cols(), telnet_.rows());
                probeSize_ = false;
            }
            data = plain;
        }
        OnKeys(keys_.Feed(data));
        // An unfinished sequence may be just the Esc key. Run settles it through Timeout if
        // nothing follows within 0.1 seconds.
        if (keys_.Pending()) escAt_ = Now() + 0.1;
        if (phase_ == Phase::Done) return;
    }
}

void DoorApp::DeliverLastScreen(double until) {
    // Bytes written are not yet bytes shown: the BBS's side of a pty (or
    // telnetd) may not have read them when the door exits, and inetutils
    // telnetd drops what it has not read and sent as soon as its child has
    // ended. On a pty neither a blocking write nor tcdrain waits for the
    // reader (both return once the bytes are in the pty's buffer). What
    // does show that everything before it has arrived is the terminal's
    // answer to a cursor position request sent after it; an ANSI terminal
    // gives one. A line-mode terminal is not asked; nor is a lost line.
    bool awaitAnswer = carrier_ && !lineMode_;
    if (awaitAnswer) Out("\x1b[6n");
    KeyDecoder answer;  // the caller's keys are not wanted any more
    // Goes on until the bytes are written and the answer is in, the time is up or the line is
    // lost.
    while ((!outBuf_.empty() || awaitAnswer) && carrier_) {
        const double left = until - Now();
        if (left <= 0) break;
        pollfd q[2];
        nfds_t n = 0;
        const short inEvents = awaitAnswer ? POLLIN : 0, outEvents = outBuf_.empty() ? 0 : POLLOUT;
        // With a shared descriptor one entry carries both events. Either way q[0] is the input,
        // which the read below relies on.
        if (inFd_ == outFd_) {
            q[n++] = {inFd_, static_cast<short>(inEvents | outEvents), 0};
        } else {
            q[n++] = {inFd_, inEvents, 0};
            q[n++] = {outFd_, outEvents, 0};
        }
        if (::poll(q, n, std::max(1, static_cast<int>(left * 1000))) < 0 && errno != EINTR) break;
        bool hungUp = false;
        for (nfds_t i = 0; i < n; ++i) hungUp = hungUp || (q[i].revents & (POLLHUP | POLLERR | POLLNVAL));
        if (!outBuf_.empty()) Flush();
        if (awaitAnswer && (q[0].revents & POLLIN)) {
            char buf[512];
            const ssize_t r = ::read(inFd_, buf, sizeof buf);
            if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) break;
            std::string data = r > 0 ? std::string(buf, static_cast<size_t>(r)) : std::string();
            if (telnetOn_) {
                std::string plain, reply;
                telnet_.Feed(data, plain, reply);
                data = plain;
            }
            for (const Key& k : answer.Feed(data)) awaitAnswer = awaitAnswer && k.type != KeyType::Cpr;
        } else if (hungUp) {
            break;
        }
    }
}

// Prints new lines above the input: the input line is blanked, the lines are written over it, then
// the prompt and the unfinished text are put back. Lines of other windows carry the window's name
// in brackets.
void DoorApp::LineModeOutput() {
    auto fresh = chat_.TakeFresh();
    if (fresh.empty()) return;
    std::string out = "\r" + std::string(std::min<size_t>(static_cast<size_t>(cols_ - 1), lineModeTyped_.size() + 2), ' ') + "\r";
    for (auto& [w, line] : fresh) {
        std::string text = PlainText(line);
        if (w != chat_.current()) text = "[" + chat_.windows()[static_cast<size_t>(w)].name + "] " + text;
        for (const auto& ch : SplitUtf8(text)) out += EncodeForTerminal(ch, cs_);
        out += "\r\n";
    }
    out += "> ";
    for (const auto& ch : editor_.chars()) out += EncodeForTerminal(ch, cs_);
    Out(out);
}

void DoorApp::Render(bool force) {
    if (!dirty_ && !force) return;
    const double now = Now();
    // dirty_ stays set when a frame comes too early, and Run shortens its wait until the frame is
    // due.
    if (!force && now - lastFrame_ < 1.0 / 30) return;  // at most ~30 frames a second
    lastFrame_ = now;
    dirty_ = false;
    if (chat_.TakeBell()) Out("\a");
    if (lineMode_) {
        LineModeOutput();
        return;
    }
    // The grid is drawn from the windows themselves, so the list of new lines is just emptied
    // here.
    chat_.TakeFresh();
    Grid next(cols_, rows_);
    StatusInfo st;
    st.server = phase_ == Phase::PickServer ? "(choose a server)" : server_.host;
    st.node = o_.node;
    st.minutesLeft = endAt_ > 1e17 ? -1 : static_cast<int>((endAt_ - now) / 60);
    if (phase_ == Phase::Connecting) st.note = "connecting";
    int cr = 0, cc = 0;
    DrawScreen(next, chat_, editor_, st, cr, cc);
    Out(Diff(shown_, next, cs_, cr, cc, fullRedraw_));
    fullRedraw_ = false;
    shown_ = std::move(next);
}

// Sets up the caller's line, signals, terminal and servers in that order, runs the event loop,
// then says goodbye. A return after the guard exists restores the terminal through its destructor.
int DoorApp::Run() {
    // Caller I/O.
    socketIo_ = o_.io.rfind("fd:", 0) == 0;
    // "fd:5" makes 5 both input and output.
    if (socketIo_) inFd_ = outFd_ = std::atoi(o_.io.c_str() + 3);
    if (::fcntl(inFd_, F_GETFD) < 0) return Fail(1, "no caller on " + o_.io);
    CallerGuard guard;
    if (!socketIo_ && ::isatty(inFd_)) {
        termios t{};
        if (::tcgetattr(inFd_, &t) == 0) {
            // The copy is stored before termFd is set, so Restore has valid settings whenever it
            // sees a descriptor.
            guard.saved = t;
            guard.termFd = inFd_;
            ::cfmakeraw(&t);
            ::tcsetattr(inFd_, TCSAFLUSH, &t);
        }
    }
    // Both flags are read before either is changed: on a pty standard input
    // and output are usually one open file.
    guard.inFd = inFd_;
    guard.inFlags = ::fcntl(inFd_, F_GETFL);
    if (outFd_ != inFd_) {
        guard.outFd = outFd_;
        guard.outFlags = ::fcntl(outFd_, F_GETFL);
    }
    // Were the output's flags read after this, they could already include O_NONBLOCK, and the
    // guard would leave that set for the BBS.
    if (guard.inFlags >= 0) ::fcntl(inFd_, F_SETFL, guard.inFlags | O_NONBLOCK);
    if (guard.outFlags >= 0) ::fcntl(outFd_, F_SETFL, guard.outFlags | O_NONBLOCK);

    // Signals through a signalfd; the parent's end is a hang-up.
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGWINCH, SIGPIPE}) sigaddset(&set, s);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    const int sfd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    parent_ = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGHUP);
    // A parent that died before the prctl call sends no signal, so the id is compared once more.
    if (parent_ > 1 && ::getppid() != parent_) return Fail(0, "the BBS is gone");

    inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd_ < 0) {
        std::fprintf(stderr,
                     "korvex-door: no inotify (%s; the limit is fs.inotify.max_user_instances): the output file "
                     "is polled instead\n",
                     std::strerror(errno));
    }

    // Terminal: size and characters.
    int cols = o_.cols, rows = o_.rows;
    winsize ws{};
    // Sizes are sought in order: options, the terminal driver, the drop file's rows, then the
    // cursor probe, with 80 by 24 until an answer comes.
    if ((cols == 0 || rows == 0) && !socketIo_ && ::ioctl(outFd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
        if (cols == 0) cols = ws.ws_col;
        if (rows == 0) rows = ws.ws_row;
    }
    if (rows == 0 && drop_.rows > 0) rows = drop_.rows;
    const char* term = std::getenv("TERM");
    const std::string termName = term ? term : "";
    lineMode_ = o_.lineMode || termName == "dumb" || !drop_.ansi;
    if (o_.charset == "cp437") {
        cs_ = TermCharset::Cp437;
    } else if (o_.charset == "utf8") {
        cs_ = TermCharset::Utf8;
    } else if (o_.charset == "ascii" || !drop_.ansi) {
        cs_ = TermCharset::Ascii;
    } else {
        const char* lang = std::getenv("LC_ALL");
        if (!lang || !*lang) lang = std::getenv("LANG");
        const std::string l = lang ? Lower(lang) : "";
        if (l.find("utf-8") != std::string::npos || l.find("utf8") != std::string::npos) {
            cs_ = TermCharset::Utf8;
        } else if (!lineMode_) {
            // Asked only when neither the option, the drop file nor the locale settled the
            // character set.
            probeCharset_ = true;
        }
    }
    keys_.SetCharset(cs_);
    if (socketIo_ && o_.telnet == "on") {
        telnetOn_ = true;
        outBuf_ += telnet_.Offer();
    }
    probeSize_ = !lineMode_ && (cols == 0 || rows == 0);
    SetSize(cols ? cols : 80, rows ? rows : 24);
    if (probeSize_ || probeCharset_ || telnetOn_) {
        std::string probe;
        // The terminal stops the cursor at its last row and column, so the position it reports is
        // its size.
        if (probeSize_) probe += "\x1b[999;999H\x1b[6n";
        // These bytes are one character in UTF-8, the byte order mark, but three in CP437. OnKey
        // tells them apart by the column reported.
        if (probeCharset_) probe += "\x1b[1;1H\xEF\xBB\xBF\x1b[6n";
        Out(probe);
        probeUntil_ = Now() + (probe.empty() ? 1.0 : 2.0);  // telnet: time for NAWS
    } else {
        probeUntil_ = 0;
    }

    // Servers.
    if (const auto list = ReadSmallFile(o_.mainDir + "/IRC-S.CFG")) servers_ = ParseServerList(*list);
    if (const auto words = ReadSmallFile(o_.mainDir + "/PROFANITY.TXT")) profanity_.Load(*words);
    if (servers_.empty()) {
        Out("\r\nThis BBS has no IRC servers set up yet. Please tell the sysop.\r\n");
        DeliverLastScreen(Now() + 0.9);
        return Fail(1, o_.mainDir + "/IRC-S.CFG lists no server");
    }
    bool picked = false;
    if (!o_.server.empty()) {
        std::string host = Lower(o_.server), port;
        const size_t colon = host.rfind(':');
        if (colon != std::string::npos) {
            port = host.substr(colon + 1);
            host.resize(colon);
        }
        for (const auto& s : servers_) {
            // Without a port, the first entry with the host matches; with "host:6667" the port
            // must match too.
            if (s.host == host && (port.empty() || s.port == port)) {
                server_ = s;
                picked = true;
                break;
            }
        }
        // An unlisted default is not fatal: the single server or the menu takes over.
        if (!picked) std::fprintf(stderr, "korvex-door: default server %s is not in IRC-S.CFG\n", o_.server.c_str());
    }
    if (!picked && servers_.size() == 1) {
        server_ = servers_[0];
        picked = true;
    }

    lastKey_ = Now();
    if (o_.idleSeconds >= 0) idleSeconds_ = o_.idleSeconds;
    int limit = o_.timeLeftSeconds;
    // The tighter limit counts, and a negative value means none was given: 1800 seconds from the
    // options and 20 minutes from the drop file give 1200.
    if (drop_.minutesLeft >= 0 && (limit < 0 || drop_.minutesLeft * 60 < limit)) limit = drop_.minutesLeft * 60;
    if (limit >= 0) endAt_ = Now() + limit;

    chat_.Note("KORVEX chat door: IRC for the callers of this BBS.", 15);
    bool started = false;
    nextTick_ = Now();
    while (phase_ != Phase::Done) {
        const double now = Now();
        // Runs once, when probing has ended, so the first screen is drawn with the size and
        // characters now known.
        if (!started && phase_ != Phase::Probing) {
            started = true;
            fullRedraw_ = true;
            if (picked) {
                StartSession();
            } else {
                phase_ = Phase::PickServer;
                PickPrompt();
            }
            continue;
        }
        if (now >= nextTick_) {
            Tick();
            // What the tick changed is shown now, so an idle session can
            // sleep until its next deadline.
            if (phase_ != Phase::Probing && phase_ != Phase::Done) Render();
            const bool fallback = inotifyFd_ < 0 || watch_ < 0;
            // An idle session needs little: the output file, the ready file,
            // the caller and signals are events of their own.
            const bool idle = phase_ == Phase::Session && !dirty_ && watchReady_ >= 0 && !chat_.HasPartial() &&
                              (chat_.welcomed() || now > sessionAt_ + 15);
            // The first case that fits decides: probing and waiting lines are looked at every 0.1
            // seconds, a session without a file watch at 0.1 or 0.5 depending on recent output,
            // and an idle one sleeps until NextDeadline.
            nextTick_ = phase_ == Phase::Probing ? now + 0.1
                        : !queue_.empty()        ? now + 0.1
                        : fallback               ? now + (now - lastOutput_ < 5 ? 0.1 : 0.5)
                        : idle                   ? NextDeadline(now)
                                                 : now + 1.0;
            if (phase_ == Phase::Done) break;
        }
        if (escAt_ > 0 && now >= escAt_) {
            escAt_ = 0;
            OnKeys(keys_.Timeout());
        }
        if (phase_ != Phase::Probing) Render();
        if (phase_ == Phase::Done) break;

        double wait = nextTick_ - Now();
        if (escAt_ > 0) wait = std::min(wait, escAt_ - Now());
        // A change held back by the frame limit shortens the sleep to the moment the next frame
        // may be drawn.
        if (dirty_ && phase_ != Phase::Probing) wait = std::min(wait, lastFrame_ + 1.0 / 30 - Now());
        pollfd p[4];
        int n = 0;
        // The first entries have fixed places that the code below uses: 0 is the caller, 1 the
        // signals, 2 inotify if present. The output comes last and is not looked up, since Flush
        // is tried anyway.
        p[n++] = {inFd_, POLLIN, 0};
        p[n++] = {sfd, POLLIN, 0};
        if (inotifyFd_ >= 0) p[n++] = {inotifyFd_, POLLIN, 0};
        if (!outBuf_.empty()) p[n++] = {outFd_, POLLOUT, 0};
        // The added millisecond rounds up, so poll does not wake just before the deadline and
        // spin.
        const int ms = std::max(0, static_cast<int>(wait * 1000) + 1);
        if (::poll(p, static_cast<nfds_t>(n), ms) < 0 && errno != EINTR) break;
        if (p[0].revents & POLLIN) ReadCaller();
        // With input still waiting, ReadCaller goes first and finds the end of input itself.
        if (phase_ != Phase::Done && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p[0].revents & POLLIN)) {
            CarrierLost("hang-up");
        }
        if (p[1].revents & POLLIN) {
            signalfd_siginfo si;
            while (::read(sfd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
                if (si.ssi_signo == SIGWINCH) {
                    winsize w{};
                    if (!socketIo_ && ::ioctl(outFd_, TIOCGWINSZ, &w) == 0 && w.ws_col > 0 && o_.cols == 0) {
                        SetSize(w.ws_col, w.ws_row);
                    }
                } else {
                    // Signals other than a window change end the session as a lost line.
                    CarrierLost(si.ssi_signo == SIGHUP ? "hang-up signal" : si.ssi_signo == SIGPIPE ? "broken pipe" : "ended by a signal");
                }
            }
        }
        if (inotifyFd_ >= 0 && (p[2].revents & POLLIN)) {
            alignas(inotify_event) char ev[4096];
            bool gone = false, readyGone = false;
            ssize_t len;
            while ((len = ::read(inotifyFd_, ev, sizeof ev)) > 0) {
                for (char* q = ev; q < ev + len;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(q);
                    if (e->wd == watchReady_ && watchReady_ >= 0) {
                        readyGone = true;
                    } else if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                        gone = true;
                    }
                    // Events vary in length: the fixed header is followed by e->len bytes of name.
                    q += sizeof(inotify_event) + e->len;
                }
            }
            if (gone) {
                // The watch belonged to the old file. Setting -1 first keeps WatchOutput from
                // removing it again; if the new file is not there yet, Tick retries.
                watch_ = -1;
                WatchOutput();
            }
            PumpOutput();
            PumpCommands();
            // An ended session makes the tick due now, and Tick shows the closing note. If just
            // the ready file has gone, another look follows within 0.2 seconds.
            if ((gone || readyGone) && phase_ == Phase::Session && files_->SessionEnded()) nextTick_ = 0;
            if (readyGone) nextTick_ = std::min(nextTick_, Now() + 0.2);
        }
        if (!outBuf_.empty()) Flush();
    }
    // Leaving: the gateway's session is hung up (Leave), the screen reset,
    // the terminal restored.
    Leave("Back to the BBS");
    if (!lineMode_) Out("\x1b[0m\x1b[2J\x1b[H");
    Out("Back to the BBS.\r\n");
    DeliverLastScreen(Now() + 0.9);
    // Follows the last screen, so a late cursor answer is discarded with the unread input rather
    // than left for the BBS.
    guard.Restore();
    return exitCode_;
}

}  // namespace

// Collects the settings from options, configuration file, drop file and environment, fills the
// gaps and checks what the door cannot do without, then runs it. The result is the process's exit
// code.
int RunDoor(int argc, char** argv) {
    DoorOptions o;
    if (const std::string wrong = ParseDoorOptions(argc, argv, o); !wrong.empty()) {
        return Fail(2, wrong + " (try 'korvex-door --help')");
    }
    // The configuration file: --config, $KORVEX_DOOR_CONFIG, ./korvex-door.conf, /etc/korvex/door.conf.
    std::string conf = o.config;
    // A file named by the caller or the environment is passed on as required, unlike the usual
    // places searched below.
    bool required = !conf.empty();
    if (conf.empty()) {
        if (const char* env = std::getenv("KORVEX_DOOR_CONFIG"); env && *env) {
            conf = env;
            required = true;
        }
    }
    if (!conf.empty()) {
        if (const std::string e = ApplyConfigFile(conf, required, o); !e.empty()) return Fail(1, e);
    } else {
        // The first of: ./korvex-door.conf, MAINDIR/korvex-door.conf (with
        // --main-dir), /etc/korvex/door.conf.
        std::vector<std::string> places = {"korvex-door.conf"};
        if (!o.mainDir.empty()) places.push_back(o.mainDir + "/korvex-door.conf");
        places.push_back("/etc/korvex/door.conf");
        for (const std::string& p : places) {
            if (ReadSmallFile(p, 1)) {
                if (const std::string e = ApplyConfigFile(p, true, o); !e.empty()) return Fail(1, e);
                // The first readable file is the one used; later places are not merged in.
                break;
            }
        }
    }
    DropInfo drop;
    if (!o.dropFile.empty()) {
        std::string error;
        auto d = LoadDropFile(o.dropFile, error);
        if (!d) return Fail(1, error);
        drop = *d;
    }
    if (o.io == "fd:drop") {
        if (o.dropFile.empty() || drop.kind != DropKind::Door32 || drop.commHandle < 0) {
            return Fail(2, "--io fd:drop needs a DOOR32.SYS whose line 2 is the socket");
        }
        // Rewritten to the plain form that Run parses: handle 7 gives "fd:7".
        o.io = "fd:" + std::to_string(drop.commHandle);
    }
    // The option comes first, then the drop file, then the environment. Node 0 is accepted, since
    // only negative values mean missing.
    if (o.node < 0) o.node = drop.node;
    if (o.node < 0) {
        if (const char* env = std::getenv("SBBSNNUM"); env && *env) o.node = std::atoi(env);
    }
    if (o.node < 0) return Fail(2, "no node number: give -N or a drop file that names it");
    if (o.nick.empty()) o.nick = drop.alias;
    if (o.nick.empty()) return Fail(2, "no caller: give -D DROPFILE or --nick");
    // Applied to a nick from the options as well as to the drop file's alias.
    o.nick = NickFromHandle(o.nick);
    if (o.mainDir.empty()) return Fail(1, "no gateway folder: give --main-dir or MainDir= in korvex-door.conf");
    if (o.dataDir.empty()) o.dataDir = DataDirFromInstallation(o.mainDir);
    if (o.dataDir.empty()) o.dataDir = o.mainDir + "/DATA";
    // "chat" becomes "#chat", while "&local" keeps its own prefix.
    if (!o.channel.empty() && std::string("#&!").find(o.channel[0]) == std::string::npos) o.channel = "#" + o.channel;

    DoorApp app(o, drop);
    return app.Run();
}

}  // namespace kx::door
