#pragma once
// The command-line state handed to every command handler.

#include <chrono>
#include <functional>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "client/client.h"
#include "shell/config.h"
#include "shell/flags.h"
#include "support/context.h"
#include "support/error.h"

namespace nimb {

using ojson = nlohmann::ordered_json;

struct Cli {
  ConfigFile cfg;       // as read at start; config/login/logout write it back
  std::string server;   // from --server, completed by resolve()
  std::string token;    // from --token, completed by resolve()
  std::string project;  // from --project, completed by resolve()
  bool json = false;    // --json

  // Where handlers write; tests point these elsewhere.
  std::ostream* out = &std::cout;
  std::ostream* err = &std::cerr;
  std::istream* in = &std::cin;
  // Standard error when it is a terminal, unescaped: long work may draw a
  // progress line there. Null otherwise.
  std::ostream* term = nullptr;

  // Waits d between polls, cut short when ctx ends; false when ctx ended it.
  // Tests replace it to see the pauses without waiting for them.
  std::function<bool(const Context&, std::chrono::milliseconds)> pause =
      [](const Context& ctx, std::chrono::milliseconds d) { return ctx.sleepFor(d); };

  // Global option, then NIMB_SERVER/NIMB_TOKEN/NIMB_PROJECT, then the file.
  // Fails only when no server is known.
  Status resolve();
  // resolve(), then fails when no token is known.
  Status requireAuth();
  // The server by the same precedence, without changing anything.
  std::string serverOrConfig() const;
  // The command's own "project" option, else the resolved project.
  Expected<std::string> projectSlug(const Flags& f) const;
  // A client for the resolved server and token.
  Client api() const;
  // printJSON(v) under --json, else render().
  void orJSON(const ojson& v, const std::function<void()>& render) const;
};

}  // namespace nimb
