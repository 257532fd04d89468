// Commands run in-process: a fake service behind the client's transport, output into a string,
// the configuration folder a fresh temporary one. No process is started and nothing listens.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/transport.h"
#include "app/dispatch.h"
#include "commands/context.h"
#include "commands/sink.h"
#include "process_env.h"
#include "store/config.h"

namespace kelvast::testutil {

inline constexpr const char* kServiceBase = "https://svc.test";

// Answers by method and path (query included) with what the test set; anything else gets a
// 500 naming the exchange, so an unexpected call shows in the command's error.
class FakeService final : public api::Transport {
 public:
  struct Sent {
    std::string method;
    std::string path;
    std::string body;
    std::string authorization;
  };

  void answer(const std::string& method, const std::string& path, std::string body,
              int status = 200) {
    answers_[method + " " + path] = {status, std::move(body)};
  }
  // Every exchange without an answer of its own gets this one instead of the 500.
  void answerEverythingElse(std::string body) { fallback_ = std::move(body); }

  const std::vector<Sent>& sent() const { return sent_; }
  // "METHOD path" of each exchange, in order.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const Sent& s : sent_)
      out.push_back(s.method + " " + s.path);
    return out;
  }
  const api::Limits& lastLimits() const { return lastLimits_; }

  Result<net::Response> send(const net::Request& request, const api::Limits& limits) override {
    std::string path = request.url.substr(std::string(kServiceBase).size());
    std::string authorization;
    for (const auto& [name, value] : request.headers) {
      if (name == "Authorization") authorization = value;
    }
    sent_.push_back({request.method, path, request.body, authorization});
    lastLimits_ = limits;
    net::Response response;
    if (auto it = answers_.find(request.method + " " + path); it != answers_.end()) {
      response.status = it->second.first;
      response.body = it->second.second;
    } else if (fallback_) {
      response.status = 200;
      response.body = *fallback_;
    } else {
      response.status = 500;
      response.body = R"({"message":"unexpected )" + request.method + " " + path + "\"}";
    }
    return response;
  }

 private:
  std::map<std::string, std::pair<int, std::string>> answers_;
  std::optional<std::string> fallback_;
  std::vector<Sent> sent_;
  api::Limits lastLimits_{};
};

// What a command left behind.
struct Ran {
  bool ok = false;
  std::string error;  // the message main would print
  bool unknownCommand = false;
  bool checksFailed = false;
  bool noAnswer = false;
  int exitStatus = 0;  // main's for an error
  std::string out;
};

class InProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("kelvast-in-process-" + std::to_string(processId()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    if (const char* token = std::getenv("KELVAST_TOKEN")) savedToken_ = token;
    setEnvironment("KELVAST_TOKEN", std::nullopt);
    setEnvironment("KELVAST_CONFIG_HOME", root_.string());
    cfg.Token = "tok";
    cfg.APIBase = std::string(kServiceBase) + "/";
  }
  void TearDown() override {
    setEnvironment("KELVAST_CONFIG_HOME", std::nullopt);
    setEnvironment("KELVAST_TOKEN", savedToken_);
    if (in_) std::fclose(in_);
    std::filesystem::remove_all(root_);
  }

  // What the command reads as standard input.
  void input(const std::string& text) {
    in_ = std::tmpfile();
    ASSERT_NE(in_, nullptr);
    std::fwrite(text.data(), 1, text.size(), in_);
    std::rewind(in_);
  }

  Ran run(std::vector<std::string> args, bool terminal = false) {
    commands::StringSink out(terminal);
    const commands::Io io{out, in_, service};
    auto outcome = app::dispatch(args, cfg, io);
    Ran ran;
    ran.ok = outcome.has_value() && *outcome == app::Outcome::Done;
    if (!outcome) ran.error = outcome.error().message;
    if (!outcome) ran.exitStatus = outcome.error().exitStatus;
    ran.checksFailed = outcome.has_value() && *outcome == app::Outcome::ChecksFailed;
    ran.unknownCommand = outcome.has_value() && *outcome == app::Outcome::UnknownCommand;
    ran.noAnswer = outcome.has_value() && *outcome == app::Outcome::NoAnswer;
    ran.out = out.text();
    return ran;
  }

  // The configuration file as the next command would load it.
  store::Config saved() const {
    auto loaded = store::Load();
    EXPECT_TRUE(loaded.has_value());
    return loaded.value_or(store::Config{});
  }

  std::filesystem::path root() const { return root_; }

  std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
  store::Config cfg;

 private:
  std::filesystem::path root_;
  std::optional<std::string> savedToken_;
  std::FILE* in_ = nullptr;
};

}  // namespace kelvast::testutil
