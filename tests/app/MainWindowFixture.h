// The main window made in-process on the offscreen platform, with its settings in a scratch
// folder of its own, for tests that open and step through pictures.
#pragma once

#include "app/formMain.h"
#include "app/formMessage.h"
#include "raster/RasterStartup.h"
#include "tests/ExternalTool.h"
#include "tests/app/ThumbnailPictures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

inline String FileNameOf(const String& Path) {
    return Str(std::filesystem::path(Utf8FromStr(Path)).filename().string());
}

class TMainWindowTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (Root.Path() / "config").c_str(), 1);
        raster::InitializeRasterLibrary();
        fMessage = new TfMessage(nullptr);
        Main = std::make_unique<TfMain>(nullptr);
    }
    void TearDown() override {
        Main.reset();
        delete fMessage;
        fMessage = nullptr;
        raster::FinalizeRasterLibrary();
    }
    // The file name of the shown picture; empty when none is shown.
    String Shown() const {
        return Main->CurrentIndex < 0 ? String()
                                      : FileNameOf((*Main->FileList)[Main->CurrentIndex]);
    }

    ScratchFolder Root;
    std::unique_ptr<TfMain> Main;
};
