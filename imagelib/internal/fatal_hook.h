// The fuzz targets' way back from a fatal message. Not part of the
// library's public interface.
#pragma once

// When set, FatalExit calls it after flushing the streams instead of ending
// the process; it must not return (a fuzz target jumps back to its entry).
extern void (*FatalHook)();
