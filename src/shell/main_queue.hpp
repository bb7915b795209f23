#pragma once
// The one road onto the GTK main thread. Answers to the page's calls and events from any thread
// reach the window only through `post`, so the page sees them in the order they were posted and
// no GTK or WebKit call ever runs elsewhere.
#include <functional>

namespace quillbox::shell {

/// Runs `task` on the main thread at the next idle moment of the event loop. Thread-safe.
void post(std::function<void()> task);

}  // namespace quillbox::shell
