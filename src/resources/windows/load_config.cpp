// kavrin-dec.exe's load configuration: the libraries the program imports, and
// those they import in turn, are looked up in System32 only
// (LOAD_LIBRARY_SEARCH_SYSTEM32 as the image's dependent-load flags), never in
// the folder it was started from, where a planted DLL would wait.
//
// The linker points the image's load-configuration directory at this object
// by its name. The layout is the 64-bit one through the SEH handler count;
// the dependent-load flags are the word older headers call Reserved1.
#include <windows.h>

#include <cstddef>
#include <cstdint>

struct KavrinLoadConfig {
  uint32_t size = 0;
  uint32_t timeDateStamp = 0;
  uint16_t majorVersion = 0;
  uint16_t minorVersion = 0;
  uint32_t globalFlagsClear = 0;
  uint32_t globalFlagsSet = 0;
  uint32_t criticalSectionDefaultTimeout = 0;
  uint64_t deCommitFreeBlockThreshold = 0;
  uint64_t deCommitTotalFreeThreshold = 0;
  uint64_t lockPrefixTable = 0;
  uint64_t maximumAllocationSize = 0;
  uint64_t virtualMemoryThreshold = 0;
  uint64_t processAffinityMask = 0;
  uint32_t processHeapFlags = 0;
  uint16_t csdVersion = 0;
  uint16_t dependentLoadFlags = 0;
  uint64_t editList = 0;
  uint64_t securityCookie = 0;
  uint64_t seHandlerTable = 0;
  uint64_t seHandlerCount = 0;
};
static_assert(offsetof(KavrinLoadConfig, dependentLoadFlags) == 78);
static_assert(sizeof(KavrinLoadConfig) == 112);

// The name the linker looks for; referenced by nothing else.
extern "C" [[gnu::used]] const KavrinLoadConfig _load_config_used{
    .size = sizeof(KavrinLoadConfig),
    .dependentLoadFlags = LOAD_LIBRARY_SEARCH_SYSTEM32,
};
