// The update check of the program "updatecheck", which the viewer starts with five arguments
// (product, build stamp, version, the update description's address, language) and, when the
// user asked for the check, "showupdatemsg" as a sixth. It reads the description and offers the
// download page of a later build; asked by the user, it also says when there is none or when
// the description could not be read. Its texts are English whatever language is given.
//
// The description is UTF-8 text of at most UpdateDescriptionLimit bytes, lines "key=value":
//   build=200901150900           the build stamp of the newest release, digits, compared as a
//   number version=1.0.3.201            its version, as the question names it
//   url=https://host/download    its download page; https only
// Unknown keys, empty lines and lines opening with "#" are passed over.
#pragma once

#include "platform/rtl/System.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

constexpr int64_t UpdateDescriptionLimit = 64 * 1024;

enum class TUpdateVerdict : uint8_t {
    OfferDownload, // a later build: ask, and open Address on yes
    UpToDate,      // no later build
    Unreadable,    // nothing fetched, or not a description by the rules above
};

struct TUpdateDecision {
    TUpdateVerdict Verdict = TUpdateVerdict::Unreadable;
    // The question (OfferDownload) or the message to show; empty when nothing is shown.
    String Message;
    // The download page to open on yes (OfferDownload only).
    String Address;
};

// What the check does for a description (nullopt: nothing could be fetched) against the running
// build CurrentBuild of Product. Without ShowMessages only a later build is reported.
TUpdateDecision DecideUpdate(const std::optional<std::string>& Description, const String& Product,
                             const String& CurrentBuild, bool ShowMessages);

// The outside world of the check.
struct TUpdateCheckActions {
    // The resource at an address; nullopt when it could not be fetched whole.
    std::function<std::optional<std::string>(const String& Address)> Fetch;
    // Asks a yes-or-no question; true for yes.
    std::function<bool(const String& Question)> Ask;
    std::function<void(const String& Message)> Tell;
    std::function<void(const String& Address)> Open;
};

// The desktop's actions: DownloadURL (at most UpdateDescriptionLimit bytes), message boxes and
// the shell's "open".
TUpdateCheckActions DesktopUpdateCheckActions();

// The whole check for the program's arguments (the program's name left out): fewer than five do
// nothing. Answers the program's exit code, 0.
int32_t CheckForUpdate(const std::vector<String>& Args, const TUpdateCheckActions& Actions);
