// The KORVEX.INI fields of the settings dialog's Network page and of the
// one-server dialog, without Qt: what the controls show and what OK stores.
#pragma once

#include <optional>
#include <string>

#include "config/extra_settings.h"

namespace kx::ui {

// ---- Settings dialog, Network page ------------------------------------------

// The code page box lists these, in this order.
inline constexpr CodePage kCodePageChoices[] = {CodePage::None, CodePage::CP437, CodePage::CP850,
                                                CodePage::CP1252, CodePage::ISO8859_1};

struct NetworkFieldValues {
    int codePageIndex = 0;  // into kCodePageChoices
    std::string floodBurst;
    std::string floodInterval;
};

NetworkFieldValues NetworkFieldsLoad(const NetworkSettings& n);
// The settings the fields hold; nullopt with *error set when a box holds
// something the setting cannot take (the dialog stays open and says so).
std::optional<NetworkSettings> NetworkFieldsStore(const NetworkFieldValues& v, std::string* error);

// ---- One-server dialog: TLS and SASL of the host ---------------------------

// The TLS box: 0 "By port", 1 "Yes", 2 "No".
struct ServerSecurityValues {
    int tlsIndex = 0;
    std::string fingerprint;
    std::string saslUser;
    std::string saslPassword;
};

ServerSecurityValues ServerSecurityLoad(const ServerSettings& s);
// `base` with the dialog's four fields; nullopt with *error set for a
// fingerprint that is not a SHA-256 one.
std::optional<ServerSettings> ServerSecurityStore(const ServerSecurityValues& v, ServerSettings base,
                                                  std::string* error);

inline constexpr const char* kIniSaveError = "Error While Saving KORVEX.INI";

}  // namespace kx::ui
