// quillbox-testhost: the backend behind a loopback HTTP interface, for end-to-end tests only.
//
//   quillbox-testhost [--port N] [--github-api URL] [--ca-file FILE]
//
// Builds the real application state from the environment (HOME, XDG_DATA_HOME, XDG_CONFIG_HOME,
// BUILDS_DIR, PATH), listens on 127.0.0.1 only and prints "http://127.0.0.1:PORT" as its first line.
//   POST /ipc/<command>  JSON object of arguments -> 200 + JSON answer, or 400 + error text
//   GET  /events         server-sent events: "event: <name>" and "data: <payload>"
// Only `application/json` requests are accepted and no CORS header is ever sent, so no web page of
// another origin can drive it; the Host header must name the loopback address, so a page that
// rebinds its own name to 127.0.0.1 cannot either. SIGINT and SIGTERM stop it cleanly.
#include "app.hpp"
#include "page_routes.hpp"
#include "runtime.hpp"
#include "state.hpp"

#include <httplib.h>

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
            << "usage: quillbox-testhost [--port N] [--github-api URL] [--ca-file FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  auto inputs = quillbox::app::inputs_from_environment(quillbox::app::resolve_program_path().value_or(std::filesystem::path()));
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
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
      inputs.github_api_url = value;
    } else if (arg == "--ca-file") {
      inputs.github_ca_file = value;
    } else {
      return usage("unknown option");
    }
  }

  // Signals are taken by a thread of their own; block them before any other thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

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
    response.set_content("Requests must name the loopback host", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });

  server.Post(R"(/ipc/(.+))", [&](const httplib::Request& request, httplib::Response& response) {
    if (!is_json_request(request)) {
      response.status = 415;
      response.set_content("Only application/json requests are accepted", "text/plain");
      return;
    }
    std::promise<quillbox::Result<std::string>> answer;
    auto future = answer.get_future();
    dispatcher.dispatch(request.matches[1].str(), request.body,
                        [&answer](quillbox::Result<std::string> result) { answer.set_value(std::move(result)); });
    auto result = future.get();
    if (result) {
      response.status = 200;
      response.set_content(*result, "application/json");
    } else {
      response.status = 400;
      response.set_content(result.error(), "text/plain; charset=utf-8");
    }
  });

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
