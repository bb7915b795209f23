// quillbox-testhost: the backend behind a loopback HTTP interface, for end-to-end tests only.
//
//   quillbox-testhost [--port N] [--github-api URL] [--ca-file FILE] [--memory-credentials [--token T]]
//                     [--fake-github] [--ssh-program PATH] [--github-ssh-host HOST]
//                     [--update-endpoint URL] [--update-key BASE64] [--install-path FILE]
//
// Builds the real application state from the environment (HOME, XDG_DATA_HOME, XDG_CONFIG_HOME,
// BUILDS_DIR, PATH), listens on 127.0.0.1 only and prints "http://127.0.0.1:PORT" as its first line.
//   POST /ipc/<command>  JSON object of arguments -> 200 + JSON answer, or 400 + error text; the
//                        shell's own calls ("shell:app.version", "shell:dialog.open",
//                        "shell:process.restart") are answered here as the desktop shell would
//   GET  /events         server-sent events: "event: <name>" and "data: <payload>"
// Only `application/json` requests are accepted and no CORS header is ever sent, so no web page of
// another origin can drive it; the Host header must name the loopback address, so a page that
// rebinds its own name to 127.0.0.1 cannot either. SIGINT and SIGTERM stop it cleanly.
//
// Options (each off by default; the seams are the state's inputs, as the program's tests use them):
//   --memory-credentials   an in-memory credential store instead of the Secret Service, holding
//                          the token T when --token is given
//   --fake-github          the fake GitHub (tests/support) in this process over loopback HTTPS, with
//                          its SSH stand-in serving the same bare repositories; the GitHub client,
//                          Git's SSH program and the update endpoint point at them
//   --ssh-program, --github-ssh-host   Git's SSH program and GitHub's SSH host name
//   --update-endpoint, --update-key    the update manifest's address and the release key (Base64 of
//                          a minisign public-key file)
//   --install-path FILE    the program file an update replaces; without it $HOME/quillbox, never
//                          the test host itself
// Controls for the scenario (JSON in and out):
//   GET  /test/calls             the journal: [{name, arguments, ok, error, start, end}]
//   POST /test/emit              {event, payload}: sends one event to every /events stream
//   POST /test/delay             {command, ms, times?}: holds the next call(s) of a command for a time
//   POST /test/hold              {command, times?}: holds the next call(s) of a command until released
//   POST /test/release           {command}: lets its held calls run -> {released}
//   GET  /test/held              {command: calls waiting to be released}
//   POST /test/pick-folder       [path or null, ...]: the folder picker's next answers
//   GET  /test/pick-folder       the options of every picker call
//   GET  /test/restarts          {restarts}
//   POST|GET /test/credentials   with --memory-credentials: {read, write, remove, token?, message?}
//   POST /test/github            with --fake-github: a script (see scripted_github.hpp)
//   GET  /test/github            where the fake is; GET /test/github/requests: what it was asked
#include "app.hpp"
#include "auth.hpp"
#include "config.hpp"
#include "controls.hpp"
#include "scripted_github.hpp"
#include "page_routes.hpp"
#include "runtime.hpp"
#include "state.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <future>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

/// Fans each event out to every open /events stream.
class EventHub {
 public:
  struct Subscriber {
    std::deque<std::string> pending;
    bool greeted = false;
  };

  std::shared_ptr<Subscriber> subscribe() {
    auto subscriber = std::make_shared<Subscriber>();
    std::lock_guard lock(mutex_);
    subscribers_.push_back(subscriber);
    return subscriber;
  }

  void unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
    std::lock_guard lock(mutex_);
    subscribers_.remove(subscriber);
  }

  void publish(std::string_view event, std::string_view payload) {
    std::string frame = "event: " + std::string(event) + "\n";
    // A payload is compact JSON (one line); split anyway so a line break can never end the frame.
    std::size_t start = 0;
    while (true) {
      auto end = payload.find('\n', start);
      frame += "data: " + std::string(payload.substr(start, end - start)) + "\n";
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    frame += "\n";
    {
      std::lock_guard lock(mutex_);
      for (auto& subscriber : subscribers_) subscriber->pending.push_back(frame);
    }
    ready_.notify_all();
  }

  /// The next frame for `subscriber`, or an empty text after `wait` without one.
  std::string next(const std::shared_ptr<Subscriber>& subscriber, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (!subscriber->greeted) {
      // Tells the client that the stream is subscribed, so it may start causing events.
      subscriber->greeted = true;
      return ": subscribed\n\n";
    }
    ready_.wait_for(lock, wait, [&] { return stopping_ || !subscriber->pending.empty(); });
    if (subscriber->pending.empty()) return {};
    std::string frame = std::move(subscriber->pending.front());
    subscriber->pending.pop_front();
    return frame;
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
  }

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::list<std::shared_ptr<Subscriber>> subscribers_;
  bool stopping_ = false;
};

bool is_json_request(const httplib::Request& request) {
  std::string type = request.get_header_value("Content-Type");
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  return type == "application/json";
}

int usage(const char* message) {
  std::cerr << "quillbox-testhost: " << message << "\n"
            << "usage: quillbox-testhost [--port N] [--github-api URL] [--ca-file FILE] [--memory-credentials [--token T]]\n"
            << "         [--fake-github] [--ssh-program PATH] [--github-ssh-host HOST]\n"
            << "         [--update-endpoint URL] [--update-key BASE64] [--install-path FILE]\n";
  return 2;
}

void answer_json(httplib::Response& response, const nlohmann::json& body) {
  response.status = 200;
  quillbox::testhost::send_uncompressed(response, body.dump(), "application/json");
}

void answer_error(httplib::Response& response, int status, const std::string& text) {
  response.status = status;
  quillbox::testhost::send_uncompressed(response, text, "text/plain; charset=utf-8");
}

/// The JSON body of a control request, or none after answering why not.
std::optional<nlohmann::json> json_body(const httplib::Request& request, httplib::Response& response) {
  if (!is_json_request(request)) {
    answer_error(response, 415, "Only application/json requests are accepted");
    return std::nullopt;
  }
  auto body = quillbox::testhost::parse_body(request.body);
  if (!body) answer_error(response, 400, "The body is not JSON");
  return body;
}

}  // namespace

int main(int argc, char** argv) {
  using quillbox::testhost::ScriptedGitHub;
  // Signals are taken by a thread of their own; block them before any other thread (the fake GitHub's included) starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  int port = 0;
  // An update must never replace the test host itself: the program path is a file of the scenario.
  auto inputs = quillbox::app::inputs_from_environment(std::filesystem::path());
  inputs.program_path = inputs.home / "quillbox";
  bool memory_credentials = false;
  bool fake_github = false;
  std::optional<std::string> token, ssh_program, ssh_host, update_endpoint, update_key, github_api, ca_file;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--memory-credentials") {
      memory_credentials = true;
      continue;
    }
    if (arg == "--fake-github") {
      fake_github = true;
      continue;
    }
    if (i + 1 >= argc) return usage("missing value");
    std::string value = argv[++i];
    if (arg == "--port") {
      try {
        port = std::stoi(value);
      } catch (...) {
        return usage("invalid port");
      }
      if (port < 0 || port > 65535) return usage("invalid port");
    } else if (arg == "--github-api") {
      github_api = value;
    } else if (arg == "--ca-file") {
      ca_file = value;
    } else if (arg == "--token") {
      token = value;
    } else if (arg == "--ssh-program") {
      ssh_program = value;
    } else if (arg == "--github-ssh-host") {
      ssh_host = value;
    } else if (arg == "--update-endpoint") {
      update_endpoint = value;
    } else if (arg == "--update-key") {
      update_key = value;
    } else if (arg == "--install-path") {
      inputs.program_path = value;
    } else {
      return usage("unknown option");
    }
  }
  if (token && !memory_credentials) return usage("--token needs --memory-credentials");
  if (fake_github && (github_api || ca_file)) return usage("--fake-github replaces --github-api and --ca-file");

  std::unique_ptr<ScriptedGitHub> github;
  if (fake_github) {
    github = std::make_unique<ScriptedGitHub>();
    inputs.github_api_url = github->url();
    inputs.github_ca_file = github->ca_file();
    inputs.ssh_program = github->ssh_program().string();
    inputs.update_endpoints = std::vector<std::string>{github->manifest_url()};
  }
  if (github_api) inputs.github_api_url = *github_api;
  if (ca_file) inputs.github_ca_file = *ca_file;
  if (ssh_program) inputs.ssh_program = *ssh_program;
  if (ssh_host) inputs.github_ssh_host = *ssh_host;
  if (update_endpoint) inputs.update_endpoints = std::vector<std::string>{*update_endpoint};
  if (update_key) inputs.update_pubkey = *update_key;
  std::shared_ptr<quillbox::testing::FakeCredentialStore> credentials;
  if (memory_credentials) {
    credentials = std::make_shared<quillbox::testing::FakeCredentialStore>();
    if (token) credentials->put(quillbox::auth::kService, quillbox::auth::kAccount, *token);
    inputs.credentials = credentials;
  }

  quillbox::runtime::Runtime runtime;
  EventHub hub;
  auto state = quillbox::app::setup(std::move(inputs), [&hub](std::string_view event, std::string_view payload) {
    hub.publish(event, payload);
  });
  if (!state) {
    std::cerr << "quillbox-testhost: setup failed: " << state.error() << "\n";
    return 101;
  }
  quillbox::app::Dispatcher dispatcher(**state, runtime);

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  int bound_port = 0;

  server.set_pre_routing_handler([&](const httplib::Request& request, httplib::Response& response) {
    std::string host = request.get_header_value("Host");
    std::string suffix = ":" + std::to_string(bound_port);
    if (host == "127.0.0.1" + suffix || host == "localhost" + suffix) return httplib::Server::HandlerResponse::Unhandled;
    response.status = 403;
    quillbox::testhost::send_uncompressed(response, "Requests must name the loopback host", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });

  quillbox::testhost::Journal journal;
  quillbox::testhost::Holds holds;
  quillbox::testhost::ShellCalls shell;

  server.Post(R"(/ipc/(.+))", [&](const httplib::Request& request, httplib::Response& response) {
    if (!is_json_request(request)) {
      response.status = 415;
      quillbox::testhost::send_uncompressed(response, "Only application/json requests are accepted", "text/plain");
      return;
    }
    const std::string command = request.matches[1].str();
    const std::size_t entry = journal.start(command, request.body);
    holds.wait(command);
    quillbox::Result<std::string> result;
    if (command.starts_with(quillbox::config::shell_call::prefix)) {
      auto arguments = quillbox::testhost::parse_body(request.body);
      auto answer = shell.answer(command, arguments && arguments->is_object() ? *arguments : nlohmann::json::object());
      if (answer) result = answer->dump();
      else result = std::unexpected("Command " + command + " not found");
    } else {
      std::promise<quillbox::Result<std::string>> answer;
      auto future = answer.get_future();
      dispatcher.dispatch(command, request.body,
                          [&answer](quillbox::Result<std::string> result) { answer.set_value(std::move(result)); });
      result = future.get();
    }
    journal.finish(entry, result.has_value(), result ? std::string() : result.error());
    if (result) {
      response.status = 200;
      quillbox::testhost::send_uncompressed(response, std::move(*result), "application/json");
    } else {
      response.status = 400;
      quillbox::testhost::send_uncompressed(response, result.error(), "text/plain; charset=utf-8");
    }
  });

  server.Get("/test/calls", [&](const httplib::Request&, httplib::Response& response) {
    answer_json(response, journal.entries());
  });
  server.Post("/test/emit", [&](const httplib::Request& request, httplib::Response& response) {
    auto body = json_body(request, response);
    if (!body) return;
    if (!body->is_object() || !body->contains("event") || !(*body)["event"].is_string())
      return answer_error(response, 400, "An event needs a name");
    (*state)->emit((*body)["event"].get<std::string>(), body->value("payload", nlohmann::json()).dump());
    answer_json(response, nullptr);
  });
  server.Post("/test/delay", [&](const httplib::Request& request, httplib::Response& response) {
    auto body = json_body(request, response);
    if (!body) return;
    if (auto error = holds.set(*body)) return answer_error(response, 400, *error);
    answer_json(response, nullptr);
  });
  server.Post("/test/hold", [&](const httplib::Request& request, httplib::Response& response) {
    auto body = json_body(request, response);
    if (!body) return;
    if (auto error = holds.hold(*body)) return answer_error(response, 400, *error);
    answer_json(response, nullptr);
  });
  server.Post("/test/release", [&](const httplib::Request& request, httplib::Response& response) {
    auto body = json_body(request, response);
    if (!body) return;
    if (!body->is_object() || !body->contains("command") || !(*body)["command"].is_string())
      return answer_error(response, 400, "A release needs a command");
    answer_json(response, {{"released", holds.release((*body)["command"].get<std::string>())}});
  });
  server.Get("/test/held", [&](const httplib::Request&, httplib::Response& response) {
    answer_json(response, holds.waiting());
  });
  server.Post("/test/pick-folder", [&](const httplib::Request& request, httplib::Response& response) {
    auto body = json_body(request, response);
    if (!body) return;
    if (auto error = shell.script_picker(*body)) return answer_error(response, 400, *error);
    answer_json(response, nullptr);
  });
  server.Get("/test/pick-folder", [&](const httplib::Request&, httplib::Response& response) {
    answer_json(response, shell.picker_requests());
  });
  server.Get("/test/restarts", [&](const httplib::Request&, httplib::Response& response) {
    answer_json(response, {{"restarts", shell.restarts()}});
  });
  if (credentials) {
    server.Post("/test/credentials", [&](const httplib::Request& request, httplib::Response& response) {
      auto body = json_body(request, response);
      if (!body) return;
      if (auto error = quillbox::testhost::script_credentials(*credentials, *body)) return answer_error(response, 400, *error);
      answer_json(response, quillbox::testhost::describe_credentials(*credentials));
    });
    server.Get("/test/credentials", [&](const httplib::Request&, httplib::Response& response) {
      answer_json(response, quillbox::testhost::describe_credentials(*credentials));
    });
  }
  if (github) {
    server.Post("/test/github", [&](const httplib::Request& request, httplib::Response& response) {
      auto body = json_body(request, response);
      if (!body) return;
      if (auto error = github->apply(*body)) return answer_error(response, 400, *error);
      answer_json(response, github->describe());
    });
    server.Get("/test/github", [&](const httplib::Request&, httplib::Response& response) {
      answer_json(response, github->describe());
    });
    server.Get("/test/github/requests", [&](const httplib::Request&, httplib::Response& response) {
      answer_json(response, github->requests());
    });
  }

  server.Get("/events", [&](const httplib::Request&, httplib::Response& response) {
    auto subscriber = hub.subscribe();
    response.set_header("Cache-Control", "no-cache");
    response.set_chunked_content_provider(
        "text/event-stream",
        [&hub, subscriber](std::size_t, httplib::DataSink& sink) {
          if (hub.stopping()) return false;
          std::string frame = hub.next(subscriber, 1000ms);
          // An idle stream still writes a comment now and then, so a closed client is noticed.
          if (frame.empty()) frame = ":\n\n";
          return sink.is_writable() && sink.write(frame.data(), frame.size());
        },
        [&hub, subscriber](bool) { hub.unsubscribe(subscriber); });
  });

  quillbox::testhost::register_page_routes(server);

  bound_port = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound_port <= 0) {
    std::cerr << "quillbox-testhost: could not listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::cout << "http://127.0.0.1:" << bound_port << std::endl;

  std::thread signal_waiter([&] {
    int received = 0;
    sigwait(&signals, &received);
    hub.stop();
    holds.stop();
    // Answers every command still running (network calls are cancelled), so no request handler is
    // left waiting when the server stops.
    runtime.shutdown();
    server.stop();
  });

  bool listened = server.listen_after_bind();
  if (!listened) {
    // Ended without a signal: wake the waiter so it can be joined.
    pthread_kill(signal_waiter.native_handle(), SIGTERM);
  }
  signal_waiter.join();
  runtime.shutdown();
  return listened ? 0 : 1;
}
