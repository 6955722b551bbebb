// A gateway whose MainDir is a private temporary folder.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/gateway.h"
#include "fakes.h"
#include "util/temp_dir.h"

namespace kx::test {

// Gives a test a Gateway wired to a fake clock, a recording reporter and one folder for both
// mainDir and dataDir, with the time zone held at UTC until the destructor restores TZ.
class ConfigTest : public ::testing::Test {
protected:
    ConfigTest() {
        const char* tz = std::getenv("TZ");
        hadTz_ = tz != nullptr;
        // A later setenv may invalidate getenv's pointer, so the text is copied first.
        if (tz) savedTz_ = tz;
        setenv("TZ", "UTC0", 1);
        tzset();
        g.clock = &clock;
        g.report = &report;
        g.host.mainDir = dir.path();
        g.host.dataDir = dir.path();
    }
    ~ConfigTest() override {
        if (hadTz_) {
            setenv("TZ", savedTz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    TempDir dir;
    FakeClock clock;
    RecordingReporter report;
    // Declared after the clock and report it points to, so destroyed before them.
    Gateway g;

private:
    bool hadTz_ = false;
    std::string savedTz_;
};

}  // namespace kx::test
