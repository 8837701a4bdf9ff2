// Profile import and export through the shell's file dialogs: import_profile and download_profile
// answer null at once; a task worker owns the dialog and reports through the event of the same name.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "playback_bodies.hpp"
#include "profiles/config_files.hpp"
#include "profiles/profile.hpp"
#include "shell/app.hpp"
#include "support/atomic_file.hpp"
#include "support/file_read.hpp"
#include "support/log.hpp"

namespace app {
namespace {

using nlohmann::json;
using shell::Args;
using shell::CommandContext;
using shell::CommandResult;

// An imported file is outside input; a profile is a few kilobytes.
constexpr std::uintmax_t kMaxImportBytes = 1024 * 1024;

std::shared_ptr<spdlog::logger> command_log() {
  return support::logger("app_lib::ui_commands");
}

shell::FileFilter json_file_filter() {
  return shell::FileFilter{"JSON Files", {"json"}};
}

// The text of a chosen file, or why it cannot be imported (logged by the caller). Only a regular
// file is read: a FIFO or device chosen in the dialog neither blocks the worker nor is read.
support::Result<std::string, std::string> read_import_file(const std::filesystem::path& path) {
  auto content = support::read_regular_file(path, kMaxImportBytes);
  if (!content) {
    const bool opened = content.error().kind == support::ReadErrorKind::TooLarge;
    return support::fail((opened ? "Failed to read file: " : "Failed to open file: ") +
                         folders::path_text(path) + ": " + content.error().cause);
  }
  return std::move(*content);
}

void run_import(shell::App& app) {
  shell::FileDialogOptions options;
  options.title = "Import profile";
  options.filters = {json_file_filter()};
  const auto chosen = app.backend().dialogs().pick_file(options);
  if (!chosen) {
    std::fputs("No file was selected.\n", stderr);
    return;
  }
  auto content = read_import_file(*chosen);
  if (!content) {
    command_log()->error("{}", content.error());
    return;
  }
  auto profile = profiles::deserialize_profile_v2(*content);
  if (!profile) {
    (void)app.events().emit("import_profile", json("JSON Error"));
    std::fputs(("Failed to deserialize JSON: " + profile.error().text() + "\n").c_str(), stderr);
    return;
  }
  // The title becomes a file name when the UI saves the profile: refuse one that cannot, or that
  // would be settings.json.
  if (auto checked = profiles::check_profile_name(profile->profile_name); !checked) {
    (void)app.events().emit("import_profile", json("JSON Error"));
    std::fputs(("Failed to import profile: " + checked.error().display() + "\n").c_str(), stderr);
    return;
  }
  std::string text;
  profiles::serialize_profile_v2(text, *profile);
  (void)app.events().emit_json("import_profile", std::move(text));
}

void run_download(shell::App& app, const profiles::ProfileV2& profile) {
  shell::FileDialogOptions options;
  options.title = "Save File";
  options.filters = {json_file_filter()};
  options.file_name = profile.profile_name + ".json";
  const auto chosen = app.backend().dialogs().save_file(options);
  if (!chosen) {
    return;
  }
  std::string text;
  profiles::serialize_profile_v2(text, profile);
  // Written whole or not at all: a failed export leaves an existing file as it was, and the UI
  // hears of no export.
  if (auto written = support::write_file_atomically(*chosen, text); !written) {
    command_log()->error("failed to create file path: {}", written.error().message);
    return;
  }
  (void)app.events().emit("download_profile", json(folders::path_text(*chosen)));
}

// Several calls may run at once, each with its own dialog on a worker of the task pool.
CommandResult import_profile(CommandContext& context, Args&) {
  auto& app = context.app;
  if (!app.tasks().spawn([&app](std::stop_token) { run_import(app); })) {
    command_log()->warn("import_profile: the application is shutting down");
  }
  return json();
}

CommandResult download_profile(CommandContext& context, Args& args) {
  auto& app = context.app;
  auto profile = args.get<profiles::ProfileV2>("profile");
  // The title proposes the file name: one that cannot be a file name is refused before any dialog.
  if (auto checked = profiles::check_name(profile.profile_name); !checked) {
    return support::fail(json(checked.error().display()));
  }
  if (!app.tasks().spawn(
          [&app, profile = std::move(profile)](std::stop_token) { run_download(app, profile); })) {
    command_log()->warn("download_profile: the application is shutting down");
  }
  return json();
}

}  // namespace

void register_transfer_bodies(shell::Router& router) {
  router.set_body("import_profile", import_profile);
  router.set_body("download_profile", download_profile);
}

}  // namespace app
