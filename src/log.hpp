#pragma once
// Logging facade: background failures that must not stop an operation are reported here
// under a target named after the module. The program installs no output of its own; a
// sink may be installed (tests capture warnings through it).
#include <functional>
#include <string_view>

namespace quillbox::log {

enum class Level { Warn, Info };

using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

/// Replaces the sink; an empty function silences the facade. Thread-safe.
void set_sink(Sink sink);

void warn(std::string_view target, std::string_view message);
void info(std::string_view target, std::string_view message);

}  // namespace quillbox::log
