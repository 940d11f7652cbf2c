// The page script that answers the time of the page's first painted frame (milliseconds since the
// Unix epoch, from the page's paint timing), shared with the benchmark's bare page so that both
// are measured alike.
#pragma once

namespace window {

inline constexpr const char* kFirstPaintScript =
    "return new Promise((resolve) => {"
    "  const look = () => {"
    "    const e = performance.getEntriesByType('paint');"
    "    if (e.length) resolve(performance.timeOrigin + e[0].startTime);"
    "    else requestAnimationFrame(() => resolve(performance.timeOrigin + performance.now()));"
    "  };"
    "  look();"
    "});";

}  // namespace window
