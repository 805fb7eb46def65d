#pragma once

namespace elaborazioni {

// Whether standard input is a terminal (a Windows console included).
[[nodiscard]] bool stdinIsTerminal() noexcept;

} // namespace elaborazioni
