// A host BBS main directory in a temporary folder, and a fetcher fake.
#pragma once

#include <QDir>
#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "updater/html_source.h"
#include "updater/update_logic.h"

struct BbsDir {
    QTemporaryDir tmp{QDir::tempPath() + "/kxu-XXXXXX"};
    std::string path = tmp.path().toStdString();

    std::string File(const std::string& name) const { return path + "/" + name; }
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(File(name), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(File(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool Exists(const std::string& name) const { return QFile::exists(QString::fromStdString(File(name))); }
    // SYSPATHS.CFG whose first path is this folder (padded like the BBS does).
    void WriteSysPaths() const {
        std::string rec(400, ' ');
        rec.replace(0, path.size(), path);
        Write("SYSPATHS.CFG", rec);
    }
    // KXDATA.DAT with the given versions (updater, telnet, mail, gateway).
    void WriteVersions(const std::string& updater, const std::string& telnet, const std::string& mail,
                       const std::string& gateway) const {
        std::string rec(66, '\0');
        auto put = [&rec](size_t off, const std::string& v) {
            std::string f = v;
            f.resize(15, ' ');
            rec.replace(off, 15, f);
        };
        put(6, updater);
        put(21, telnet);
        put(36, mail);
        put(51, gateway);
        Write("KXDATA.DAT", rec);
    }
    // BRAMBLE.CFG record 1 with the preferred scan type at offset 132.
    void WriteBramble(int16_t preferred) const {
        std::string rec(144, 'x');
        rec[132] = static_cast<char>(preferred & 0xff);
        rec[133] = static_cast<char>((preferred >> 8) & 0xff);
        Write("BRAMBLE.CFG", rec);
    }
    void Touch(const std::string& name) const { Write(name, "program"); }
};

// A main directory, also the program directory, holding the given program
// files, with the utility's version 1.1.060118 and the gateway's 1.1.060402.
struct MainDirTest : ::testing::Test {
    BbsDir bbs;
    kx::upd::ScanContext ctx;
    kx::upd::UpdateList list;
    explicit MainDirTest(std::initializer_list<const char*> programs) {
        ctx.programDir = bbs.path;
        ctx.mainDir = bbs.path;
        for (const char* p : programs) bbs.Touch(p);
        bbs.WriteVersions("1.1.060118", "", "", "1.1.060402");
    }
};

// Answers by address; anything else fails like an unreachable service.
struct FakeFetcher : kx::upd::HtmlFetcher {
    std::map<std::string, std::string> answers;
    std::vector<std::string> asked;
    std::vector<int16_t> timeouts;
    bool GetHtmlSource(const std::string& address, std::string& result, const std::string&,
                       const std::string&, const std::string&, const std::string&,
                       int32_t& errorNumber, std::string& errorText, int16_t timeout) override {
        asked.push_back(address);
        timeouts.push_back(timeout);
        result.clear();
        auto it = answers.find(address);
        if (it == answers.end()) {
            errorNumber = 5;
            errorText = "unreachable";
            return false;
        }
        errorNumber = 0;
        errorText.clear();
        result = it->second;
        return true;
    }
};
