// A Windows host for DLL_Tamborix_i386.dll whose view of the interface comes
// from a compiler that really uses the Microsoft C++ ABI: clang with
// --target=i686-pc-windows-msvc lays out the class below, with its ordinary
// virtual destructor, the way Microsoft's compiler does (one table slot for
// the scalar deleting destructor, thiscall members, bool in AL). The module,
// built by g++, must meet that layout.
//
// Freestanding: no C runtime and no Windows SDK. The few kernel32 functions
// it needs are declared here and imported through a library made with
// llvm-dlltool; HostMain is the process's entry point.
//
//   msvc_host.exe DLL INPUT OUTPUT RATE CHANNELS BUFFER [ID=VALUE ...]
//
// It checks the interface (tech id, LockedInit and Init results, reserved
// operations, parameter read-backs, the stack pointer across every call,
// destruction through delete and through the export), then levels INPUT like
// c_host.exe and writes the output frames to OUTPUT. Exit status 0 when every
// check passed.
#include <stdint.h>

// --- kernel32 -------------------------------------------------------------
struct CriticalSection {  // CRITICAL_SECTION, 24 bytes
  void* debugInfo;
  long lockCount;
  long recursionCount;
  void* owningThread;
  void* lockSemaphore;
  unsigned long spinCount;
};
typedef void* Handle;

extern "C" {
__declspec(dllimport) void* __stdcall LoadLibraryA(const char* name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(void* module);
__declspec(dllimport) Handle __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) const char* __stdcall GetCommandLineA();
__declspec(dllimport) Handle __stdcall CreateFileA(const char* name, unsigned long access,
                                                  unsigned long share, void* security,
                                                  unsigned long disposition,
                                                  unsigned long attributes, Handle templ);
__declspec(dllimport) unsigned long __stdcall GetFileSize(Handle file, unsigned long* high);
__declspec(dllimport) int __stdcall ReadFile(Handle file, void* buffer, unsigned long bytes,
                                            unsigned long* done, void* overlapped);
__declspec(dllimport) int __stdcall WriteFile(Handle file, const void* buffer,
                                             unsigned long bytes, unsigned long* done,
                                             void* overlapped);
__declspec(dllimport) int __stdcall CloseHandle(Handle h);
__declspec(dllimport) Handle __stdcall GetProcessHeap();
__declspec(dllimport) void* __stdcall HeapAlloc(Handle heap, unsigned long flags,
                                               unsigned long bytes);
__declspec(dllimport) void __stdcall EnterCriticalSection(CriticalSection* section);
__declspec(dllimport) void __stdcall LeaveCriticalSection(CriticalSection* section);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

// Referenced by code that uses floating point under this ABI.
int _fltused = 0;
}

// --- The interface, as a host declares it ---------------------------------
struct ZALTechGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

class ZALTechWrapper {
 public:
  virtual ~ZALTechWrapper() {}
  virtual const ZALTechGuid* GetTechId() = 0;
  virtual bool Init(uint32_t sampleRate, uint32_t inputCount, uint32_t outputCount,
                    bool restoreDefaults) = 0;
  virtual bool ReservedOperationA(uint32_t, uint32_t, uint32_t) { return false; }
  virtual bool SetParameter(uint32_t id, int32_t value) = 0;
  virtual bool ReservedOperationB(uint32_t, uint32_t, uint32_t) { return false; }
  virtual bool GetParameter(uint32_t id, int32_t* value) = 0;
  virtual bool Process(const float* input, uint32_t frames, float* output) = 0;

  bool LockedInit(uint32_t sampleRate, uint32_t inputCount, uint32_t outputCount,
                  bool restoreDefaults) {
    EnterCriticalSection(&lock);
    inputChannels = 0;
    outputChannels = 0;
    const bool ok = Init(sampleRate, inputCount, outputCount, restoreDefaults);
    if (ok) {
      inputChannels = inputCount;
      outputChannels = outputCount;
    }
    LeaveCriticalSection(&lock);
    return ok;
  }

  uint32_t inputChannels;
  uint32_t outputChannels;
  CriticalSection lock;

 protected:
  ZALTechWrapper() {}
};

typedef ZALTechWrapper* (*CreateFn)();
typedef void (*DestroyFn)(ZALTechWrapper*);

namespace {

// --- Output and checks ----------------------------------------------------
void Write(const char* text) {
  unsigned long n = 0, done;
  while (text[n]) ++n;
  WriteFile(GetStdHandle(static_cast<unsigned long>(-12)), text, n, &done, nullptr);
}

void WriteNumber(long value) {
  char digits[16];
  int n = 15;
  digits[n] = 0;
  const bool negative = value < 0;
  unsigned long v = negative ? 0ul - static_cast<unsigned long>(value) : value;
  do {
    digits[--n] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  if (negative) digits[--n] = '-';
  Write(digits + n);
}

int failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    Write("FAIL: ");
    Write(what);
    Write("\n");
    ++failures;
  }
}

// CALL(result, expression, what): the call must leave the stack pointer
// where it found it (thiscall: the callee pops its arguments).
uintptr_t stackBefore, stackAfter;
void CheckStack(const char* what) {
  if (stackBefore != stackAfter) {
    Write("FAIL: stack moved by ");
    WriteNumber(static_cast<long>(stackAfter - stackBefore));
    Write(" bytes in ");
    Write(what);
    Write("\n");
    ++failures;
  }
}
#define CALL(result, expression, what)                                \
  do {                                                                \
    __asm__ volatile("movl %%esp, %0" : "=m"(stackBefore)::"memory"); \
    result = (expression);                                            \
    __asm__ volatile("movl %%esp, %0" : "=m"(stackAfter)::"memory");  \
    CheckStack(what);                                                 \
  } while (0)

// --- Small helpers without a C runtime ------------------------------------
bool ParseUnsigned(const char*& p, uint32_t& value) {
  if (*p < '0' || *p > '9') return false;
  value = 0;
  while (*p >= '0' && *p <= '9') value = value * 10 + static_cast<uint32_t>(*p++ - '0');
  return true;
}

// "ID=VALUE" with a signed decimal value.
bool ParseParameter(const char* p, uint32_t& id, int32_t& value) {
  uint32_t magnitude;
  if (!ParseUnsigned(p, id) || *p++ != '=') return false;
  const bool negative = *p == '-';
  if (negative) ++p;
  if (!ParseUnsigned(p, magnitude) || *p) return false;
  value = negative ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
  return true;
}

// The command line split at blanks, quotes removed. Arguments live in a
// static buffer.
char commandLine[4096];
char* args[64];
int SplitCommandLine() {
  const char* in = GetCommandLineA();
  int count = 0;
  unsigned n = 0;
  while (*in && count < 64) {
    while (*in == ' ' || *in == '\t') ++in;
    if (!*in) break;
    args[count++] = commandLine + n;
    bool quoted = false;
    while (*in && (quoted || (*in != ' ' && *in != '\t')) && n + 1 < sizeof commandLine) {
      if (*in == '"') {
        quoted = !quoted;
        ++in;
        continue;
      }
      commandLine[n++] = *in++;
    }
    commandLine[n++] = 0;
  }
  return count;
}

void* Allocate(unsigned long bytes) {
  return HeapAlloc(GetProcessHeap(), 0x8 /* HEAP_ZERO_MEMORY */, bytes);
}

bool ReadAll(const char* path, float*& data, unsigned long& floats) {
  Handle f = CreateFileA(path, 0x80000000ul, 1, nullptr, 3, 0x80, nullptr);
  if (f == reinterpret_cast<Handle>(-1)) return false;
  const unsigned long bytes = GetFileSize(f, nullptr);
  data = static_cast<float*>(Allocate(bytes + 4));
  unsigned long got = 0, n = 0;
  while (data && got < bytes && ReadFile(f, reinterpret_cast<char*>(data) + got, bytes - got,
                                         &n, nullptr) && n > 0)
    got += n;
  CloseHandle(f);
  floats = bytes / 4;
  return data && got == bytes;
}

bool WriteAll(const char* path, const float* data, unsigned long floats) {
  Handle f = CreateFileA(path, 0x40000000ul, 0, nullptr, 2, 0x80, nullptr);
  if (f == reinterpret_cast<Handle>(-1)) return false;
  unsigned long done = 0;
  const bool ok = WriteFile(f, data, floats * 4, &done, nullptr) && done == floats * 4;
  return CloseHandle(f) && ok;
}

// --- The checks -----------------------------------------------------------
const uint8_t kTechId[16] = {0x98, 0xC9, 0x02, 0x3B, 0x68, 0x28, 0x21, 0x4A,
                             0x91, 0x39, 0x73, 0xD5, 0x70, 0xDA, 0xF4, 0xB1};

void CheckInterface(CreateFn create, DestroyFn destroy) {
  bool ok;
  ZALTechWrapper* t = create();
  Check(t != nullptr, "ZALCreateTechInstance");
  if (!t) return;
  Check(t->inputChannels == 2 && t->outputChannels == 2, "new object records 2 and 2 channels");

  const ZALTechGuid* id;
  CALL(id, t->GetTechId(), "GetTechId");
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(id);
  bool same = id != nullptr;
  for (int i = 0; same && i < 16; ++i) same = bytes[i] == kTechId[i];
  Check(same, "tech id bytes");
  Check(id->data1 == 0x3B02C998u && id->data2 == 0x2868 && id->data3 == 0x4A21,
        "tech id fields");

  CALL(ok, t->ReservedOperationA(3, 2, 1), "ReservedOperationA");
  Check(!ok, "ReservedOperationA refuses");
  CALL(ok, t->ReservedOperationB(0, 0xFFFFFFFFu, 9), "ReservedOperationB");
  Check(!ok, "ReservedOperationB refuses");

  // The defaults of a new object, then set values and their read-backs: the
  // stored float's decibels truncated, refused values leaving the old one.
  const int32_t kReadOnly = -2147483647 - 1;
  static const struct {
    uint32_t id;
    int32_t set;
    int32_t readBack;
  } cases[] = {
      {0, kReadOnly, 1},  {1, kReadOnly, 0}, {2, kReadOnly, 0},  {3, kReadOnly, 0},
      {6, kReadOnly, 1},  {7, kReadOnly, -3}, {8, kReadOnly, 0}, {9, kReadOnly, -3},
      {10, kReadOnly, -3}, {11, kReadOnly, 0}, {1, 30, 29},      {2, 6, 5},
      {7, -60, -59},      {7, -61, -59},     {6, 2, 2},          {0, 0, 0},
      {11, 5, 1},         {10, -20, -19},
  };
  for (const auto& c : cases) {
    int32_t v = 12345;
    if (c.set != kReadOnly) {
      CALL(ok, t->SetParameter(c.id, c.set), "SetParameter");
      Check(ok, "SetParameter of a known id");
    }
    CALL(ok, t->GetParameter(c.id, &v), "GetParameter");
    if (!ok || v != c.readBack) {
      Write("FAIL: parameter ");
      WriteNumber(c.id);
      Write(" reads ");
      WriteNumber(v);
      Write(", expected ");
      WriteNumber(c.readBack);
      Write("\n");
      ++failures;
    }
  }
  {
    int32_t v = 77;
    CALL(ok, t->GetParameter(5, &v), "GetParameter(5)");
    Check(!ok && v == 77, "GetParameter(5) refuses and leaves the result");
    CALL(ok, t->SetParameter(12, 0), "SetParameter(12)");
    Check(!ok, "SetParameter(12) refuses");
  }

  Check(!t->LockedInit(48000, 1, 2, true), "LockedInit with one input channel fails");
  Check(t->inputChannels == 0 && t->outputChannels == 0, "failed LockedInit leaves counts 0");
  Check(t->LockedInit(32000, 8, 6, true), "LockedInit 32000, 8 in, 6 out");
  Check(t->inputChannels == 8 && t->outputChannels == 6, "counts recorded");
  {
    int32_t v = 0;
    CALL(ok, t->GetParameter(7, &v), "GetParameter(7)");
    Check(ok && v == -3, "restore-defaults brings the front trim back");
  }

  // The Microsoft way of destroying: delete calls the table's slot 0 with
  // flags 1. And the module's own way, with null ignored.
  delete t;
  destroy(nullptr);
  t = create();
  Check(t != nullptr, "second object");
  if (t) destroy(t);
}

int RunStream(CreateFn create, DestroyFn destroy, int argc, char** argv) {
  const char* p;
  uint32_t rate, channels, buffer;
  p = argv[4];
  const bool rateOk = ParseUnsigned(p, rate);
  p = argv[5];
  const bool channelsOk = ParseUnsigned(p, channels) && channels >= 2;
  p = argv[6];
  const bool bufferOk = ParseUnsigned(p, buffer) && buffer > 0;
  float* input = nullptr;
  unsigned long floats = 0;
  if (!rateOk || !channelsOk || !bufferOk || !ReadAll(argv[2], input, floats)) {
    Write("FAIL: bad stream arguments or input\n");
    return 1;
  }
  const unsigned long frames = floats / channels;
  float* output = static_cast<float*>(Allocate(frames * channels * 4 + 4));
  ZALTechWrapper* t = create();
  if (!output || !t || !t->LockedInit(rate, channels, channels, true)) {
    Write("FAIL: stream set-up\n");
    return 1;
  }
  bool ok;
  for (int i = 7; i < argc; ++i) {
    uint32_t id;
    int32_t value;
    if (!ParseParameter(argv[i], id, value)) {
      Write("FAIL: bad parameter\n");
      return 1;
    }
    CALL(ok, t->SetParameter(id, value), "stream SetParameter");
    Check(ok, "stream SetParameter");
  }
  for (unsigned long done = 0; done < frames; done += buffer) {
    const uint32_t n = frames - done < buffer ? frames - done : buffer;
    CALL(ok, t->Process(input + done * channels, n, output + done * channels), "Process");
    if (!ok) {
      Check(false, "Process takes and delivers every buffer");
      break;
    }
  }
  destroy(t);
  if (!WriteAll(argv[3], output, frames * channels)) {
    Write("FAIL: cannot write the output\n");
    return 1;
  }
  return 0;
}

}  // namespace

extern "C" void HostMain() {
  char** argv = args;
  const int argc = SplitCommandLine();
  if (argc < 7) {
    Write("usage: msvc_host.exe DLL INPUT OUTPUT RATE CHANNELS BUFFER [ID=VALUE ...]\n");
    ExitProcess(2);
  }
  void* module = LoadLibraryA(argv[1]);
  if (!module) {
    Write("FAIL: LoadLibrary\n");
    ExitProcess(1);
  }
  const CreateFn create =
      reinterpret_cast<CreateFn>(GetProcAddress(module, "ZALCreateTechInstance"));
  const DestroyFn destroy =
      reinterpret_cast<DestroyFn>(GetProcAddress(module, "ZALDestroyTechInstance"));
  if (!create || !destroy) {
    Write("FAIL: the module lacks its exports\n");
    ExitProcess(1);
  }
  CheckInterface(create, destroy);
  if (RunStream(create, destroy, argc, argv) != 0) ++failures;
  FreeLibrary(module);
  if (failures) {
    WriteNumber(failures);
    Write(" check(s) failed\n");
    ExitProcess(1);
  }
  Write("msvc_host: all checks passed\n");
  ExitProcess(0);
}
