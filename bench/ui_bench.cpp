// The windows' hot spots: a line added to a full activity window and a
// command of the server list editor over 100 servers (save, reload and
// refill of the list). Both should stay well under 10 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListWidget>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/servers.h"
#include "core/gateway.h"
#include "fakes.h"
#include "ui/desktop.h"
#include "ui/dialog_logic.h"
#include "ui/main_window.h"
#include "ui/server_dialogs.h"
#include "util/temp_dir.h"

namespace {

void AddLineToFullActivityWindow(benchmark::State& state) {
    kx::Gateway g;
    kx::test::FakeClock clock;
    g.clock = &clock;
    kx::ui::Desktop desktop;
    kx::ui::MainWindow w(g, clock, desktop);
    const std::string line = "16:05:04 : [1] User: Sample Caller 1 - Nick: Rowan and more text";
    auto fill = [&] {
        w.ClearActivityWindow();
        while (w.ActivityText().size() < 64000) w.AddActivityLine(line);
    };
    fill();
    for (auto _ : state) {
        if (w.ActivityText().size() > 65000 + 100) {
            state.PauseTiming();
            fill();
            state.ResumeTiming();
        }
        w.AddActivityLine(line);
    }
}
BENCHMARK(AddLineToFullActivityWindow)->Unit(benchmark::kMicrosecond);

void MoveServerInHundredServerList(benchmark::State& state) {
    kx::test::TempDir dir;
    std::vector<std::string> lines;
    for (int i = 1; i <= 100; ++i)
        lines.push_back("irc" + std::to_string(i) + ".network.example.org 6667 " + std::to_string(i % 16));
    kx::SaveIrcServers(dir.path(), lines);
    kx::ui::ServerListDialog d(dir.path());
    d.List()->setCurrentRow(50);
    bool up = true;
    for (auto _ : state) {
        if (up)
            d.cmdMoveUp_Click();
        else
            d.cmdMoveDown_Click();
        up = !up;
    }
}
BENCHMARK(MoveServerInHundredServerList)->Unit(benchmark::kMicrosecond);

void RefillTextsOfHundredServers(benchmark::State& state) {
    std::vector<std::string> lines;
    for (int i = 1; i <= 100; ++i)
        lines.push_back("irc" + std::to_string(i) + ".network.example.org   6667  " + std::to_string(i % 16));
    for (auto _ : state) benchmark::DoNotOptimize(kx::ui::ServerListItems(lines));
}
BENCHMARK(RefillTextsOfHundredServers)->Unit(benchmark::kMicrosecond);

void SaveAndReloadHundredServers(benchmark::State& state) {
    kx::test::TempDir dir;
    std::vector<std::string> lines;
    for (int i = 1; i <= 100; ++i)
        lines.push_back("irc" + std::to_string(i) + ".network.example.org 6667 " + std::to_string(i % 16));
    for (auto _ : state) {
        kx::SaveIrcServers(dir.path(), lines);
        benchmark::DoNotOptimize(kx::LoadIrcServers(dir.path()));
    }
}
BENCHMARK(SaveAndReloadHundredServers)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
