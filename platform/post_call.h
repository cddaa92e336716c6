// Hands a call over to an owner's own thread: the window's event loop, or a waiting loop. Work
// on other threads reports through it, so the owner's state is only touched on its thread.
#pragma once

#include <functional>

using PostCall = std::function<void(std::function<void()>)>;
