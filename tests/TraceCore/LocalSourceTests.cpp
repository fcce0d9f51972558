// Source lookup on real folders with real symbolic links inside and outside the project.
#include <gtest/gtest.h>

#include <filesystem>

#include "ScratchFolder.hpp"
#include "TraceCore/LocalSource.hpp"

using namespace TraceCore;
using TraceCoreTests::ScratchFolder;
namespace fs = std::filesystem;

namespace {

class LocalSourceLookup : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* file : {"shop/app/Models/Order.php", "shop/app/Models/Order.PHP.txt",
                                 "shop/resources/views/welcome.blade.php", "shop/routes/web.php",
                                 "shop/modules/Billing/Invoice.php", "shop/packages/tools/Tool.php",
                                 "shop/config/app.php", "shop/vendor/laravel/framework/src/Application.php",
                                 "shop/app/Support/real.php", "shop/app/notes.txt", "shop/.env",
                                 "outside/secret.php"}) {
            scratch.write(file, "<?php\n");
        }
        scratch.folder("shop/app/Empty");
        project = scratch / "shop";
    }

    std::optional<fs::path> find(std::string_view relative) const { return LocalSource::file(project, relative); }

    ScratchFolder scratch;
    fs::path project;
};

TEST_F(LocalSourceLookup, FilesBelowTheAllowedFolders) {
    for (const char* relative : {"app/Models/Order.php", "resources/views/welcome.blade.php", "routes/web.php",
                                 "modules/Billing/Invoice.php", "packages/tools/Tool.php"}) {
        EXPECT_EQ(find(relative), project / relative) << relative;
    }
}

TEST_F(LocalSourceLookup, Refusals) {
    for (const char* relative : {
             "app/Models/Missing.php",
             "vendor/laravel/framework/src/Application.php",
             "config/app.php",
             "",
             "App/Models/Order.php",
             "app/Models/Order.PHP",
             "app/Models/Order.PHP.txt",
             "/app/Models/Order.php",
             "app/../.env",
             "app/Models/../../config/app.php",
             "app/Models/..",
             "app/notes.txt",
             "app/Models",
             "app/Empty",
             "app",
         }) {
        EXPECT_EQ(find(relative), std::nullopt) << '"' << relative << '"';
    }
    EXPECT_EQ(find(std::string_view("app/Models/Order.php\0.txt", 25)), std::nullopt);
}

TEST_F(LocalSourceLookup, ProjectReachedThroughALink) {
    fs::create_directory_symlink(project, scratch / "link");
    EXPECT_EQ(LocalSource::file(scratch / "link", "app/Models/Order.php"), project / "app/Models/Order.php");
    EXPECT_EQ(LocalSource::file(scratch / "missing", "app/Models/Order.php"), std::nullopt);
}

TEST_F(LocalSourceLookup, LinksInsideTheProject) {
    fs::create_symlink(project / "app/Support/real.php", project / "app/Support/helpers.php");
    EXPECT_EQ(find("app/Support/helpers.php"), project / "app/Support/real.php");

    fs::create_symlink(scratch / "outside/secret.php", project / "app/Support/escape.php");
    EXPECT_EQ(find("app/Support/escape.php"), std::nullopt);

    // A linked folder leading out, and one staying in.
    fs::create_directory_symlink(scratch / "outside", project / "app/Out");
    EXPECT_EQ(find("app/Out/secret.php"), std::nullopt);
    fs::create_directory_symlink(project / "config", project / "app/Config");
    EXPECT_EQ(find("app/Config/app.php"), project / "config/app.php");

    // The extension is the resolved file's: a .php link to a text file is refused.
    fs::create_symlink(project / "app/notes.txt", project / "app/notes.php");
    EXPECT_EQ(find("app/notes.php"), std::nullopt);

    fs::create_symlink(project / "nowhere.php", project / "app/dangling.php");
    EXPECT_EQ(find("app/dangling.php"), std::nullopt);
}

TEST_F(LocalSourceLookup, ALinkToTheProjectFolderItselfIsNotAFileInIt) {
    fs::create_directory_symlink(project, project / "app/root.php");
    EXPECT_EQ(find("app/root.php"), std::nullopt);
}

}  // namespace
