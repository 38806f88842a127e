#pragma once

// Registers the compiled-in icons and string tables. The resource collection lives in a
// static library, so the linker keeps it only when something calls this; the program and
// every test that needs icons or strings call it once, before the first lookup.
void init_boxwright_resources();
