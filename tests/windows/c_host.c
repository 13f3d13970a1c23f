/*
 * A Windows host for DLL_Tamborix_i386.dll, written in C so that nothing of
 * the module's C++ declarations is involved: it sees the tech object the way
 * a host compiled by Microsoft's compiler does, through a virtual table of
 * thiscall function pointers in the Microsoft order (one slot for the scalar
 * deleting destructor, then the seven operations), and the interface's data
 * members after the table pointer.
 *
 *   c_host.exe DLL INPUT OUTPUT RATE CHANNELS BUFFER [ID=VALUE ...]
 *
 * First it checks the interface: the exports, the tech id, Init's results,
 * the reserved operations, the parameter read-backs, the deleting
 * destructor's flag, and that every call leaves the stack pointer where it
 * was (thiscall: the callee pops its arguments). Then it levels INPUT (raw
 * interleaved 32-bit floats with CHANNELS channels) at RATE with the given
 * parameters, BUFFER frames per Process call, and writes the output frames
 * to OUTPUT as raw floats. Exit status 0 when every check passed.
 *
 * LockedInit is an inline, non-virtual member of the C++ interface and has
 * no address a C host could call. The host does what it does instead: under
 * the object's critical section it clears the recorded channel counts, calls
 * Init through the table and records the counts when Init succeeded.
 */
#include <windows.h>

#include <malloc.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct TechObject TechObject;

/* The virtual table as a Microsoft-compiled host lays it out. */
typedef struct TechVtable {
  TechObject*(__thiscall* DeletingDestructor)(TechObject* self, unsigned int flags);
  const uint8_t*(__thiscall* GetTechId)(TechObject* self);
  bool(__thiscall* Init)(TechObject* self, uint32_t sampleRate, uint32_t inputCount,
                         uint32_t outputCount, bool restoreDefaults);
  bool(__thiscall* ReservedOperationA)(TechObject* self, uint32_t a, uint32_t b, uint32_t c);
  bool(__thiscall* SetParameter)(TechObject* self, uint32_t id, int32_t value);
  bool(__thiscall* ReservedOperationB)(TechObject* self, uint32_t a, uint32_t b, uint32_t c);
  bool(__thiscall* GetParameter)(TechObject* self, uint32_t id, int32_t* value);
  bool(__thiscall* Process)(TechObject* self, const float* input, uint32_t frames,
                            float* output);
} TechVtable;

/* The interface's members: the table pointer, the two recorded channel
 * counts and the object's critical section. */
struct TechObject {
  const TechVtable* vtable;
  uint32_t inputChannels;
  uint32_t outputChannels;
  CRITICAL_SECTION lock;
};

typedef TechObject*(__cdecl* CreateFn)(void);
typedef void(__cdecl* DestroyFn)(TechObject*);

static int failures = 0;

static void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "FAIL: %s\n", what);
    ++failures;
  }
}

/* CALL(result, expression, what): evaluates the call and fails the check when
 * the stack pointer after it differs from the one before it. A thiscall
 * callee pops its stack arguments; one that did not (or popped too many)
 * would leave the difference here. */
static uintptr_t stackBefore, stackAfter;
#define MEASURE(result, expression)                                   \
  do {                                                                \
    __asm__ volatile("movl %%esp, %0" : "=m"(stackBefore)::"memory"); \
    result = (expression);                                            \
    __asm__ volatile("movl %%esp, %0" : "=m"(stackAfter)::"memory");  \
  } while (0)
#define CALL(result, expression, what) \
  do {                                 \
    MEASURE(result, expression);       \
    CheckStack(what);                  \
  } while (0)

static void CheckStack(const char* what) {
  if (stackBefore != stackAfter) {
    fprintf(stderr, "FAIL: stack moved by %ld bytes in %s\n",
            (long)(stackAfter - stackBefore), what);
    ++failures;
  }
}

/* The probe itself must see an imbalance: a caller-pops function called as
 * thiscall leaves its two stack arguments (8 bytes) behind. The probe runs in
 * a frame of its own that the frame pointer restores on return (the host is
 * built with -fno-omit-frame-pointer). */
static __attribute__((noinline)) bool __cdecl CallerPops(TechObject* self, uint32_t a,
                                                         uint32_t b) {
  (void)self;
  return a == b;
}
typedef bool(__thiscall* WrongConvention)(TechObject*, uint32_t, uint32_t);
static void* volatile callerPops = (void*)CallerPops;
static __attribute__((noinline)) long ProbeOffset(void) {
  WrongConvention wrong = (WrongConvention)callerPops;
  bool r;
  MEASURE(r, wrong(NULL, 1, 1));
  (void)r;
  return (long)(stackAfter - stackBefore);
}

static DestroyFn destroyTech;

/* What LockedInit does, for a host that cannot call it. */
static bool LockedInit(TechObject* t, uint32_t rate, uint32_t in, uint32_t out, bool restore) {
  bool ok;
  EnterCriticalSection(&t->lock);
  t->inputChannels = 0;
  t->outputChannels = 0;
  CALL(ok, t->vtable->Init(t, rate, in, out, restore), "Init");
  if (ok) {
    t->inputChannels = in;
    t->outputChannels = out;
  }
  LeaveCriticalSection(&t->lock);
  return ok;
}

/* Bytes in use in the C runtime's heap, which the module's operator new and
 * this host's malloc share. */
static size_t HeapBytesInUse(void) {
  HANDLE heap = (HANDLE)_get_heap_handle();
  PROCESS_HEAP_ENTRY e;
  size_t used = 0;
  memset(&e, 0, sizeof e);
  HeapLock(heap);
  while (HeapWalk(heap, &e))
    if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) used += e.cbData;
  HeapUnlock(heap);
  return used;
}

static const uint8_t kTechId[16] = {0x98, 0xC9, 0x02, 0x3B, 0x68, 0x28, 0x21, 0x4A,
                                    0x91, 0x39, 0x73, 0xD5, 0x70, 0xDA, 0xF4, 0xB1};

/* Read-backs of a new object (or one initialised with restore-defaults). */
static const uint32_t kKnownIds[10] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11};
static const int32_t kDefaults[10] = {1, 0, 0, 0, 1, -3, 0, -3, -3, 0};

static void CheckDefaults(TechObject* t, const char* when) {
  char what[96];
  for (int i = 0; i < 10; ++i) {
    int32_t v = 12345;
    bool ok;
    snprintf(what, sizeof what, "GetParameter(%u) %s", (unsigned)kKnownIds[i], when);
    CALL(ok, t->vtable->GetParameter(t, kKnownIds[i], &v), what);
    Check(ok && v == kDefaults[i], what);
  }
}

static void CheckInterface(CreateFn create) {
  bool ok;
  TechObject* t;
  TechObject* u;
  const uint8_t* id;
  const uint8_t* id2;

  Check(ProbeOffset() == -8, "the stack probe sees a callee that leaves 8 bytes");

  t = create();
  Check(t != NULL, "ZALCreateTechInstance");
  if (!t) return;
  Check(t->inputChannels == 2 && t->outputChannels == 2, "new object records 2 and 2 channels");

  CALL(id, t->vtable->GetTechId(t), "GetTechId");
  Check(id != NULL && memcmp(id, kTechId, 16) == 0, "tech id bytes");
  CALL(id2, t->vtable->GetTechId(t), "GetTechId");
  Check(id2 == id, "tech id address stable");
  u = create();
  Check(u != NULL, "second object");
  if (u) {
    CALL(id2, u->vtable->GetTechId(u), "GetTechId");
    Check(id2 == id, "tech id address shared by objects");
    Check(u->vtable == t->vtable, "objects share the table");
  }

  CALL(ok, t->vtable->ReservedOperationA(t, 0, 0, 0), "ReservedOperationA");
  Check(!ok, "ReservedOperationA(0, 0, 0) refuses");
  CALL(ok, t->vtable->ReservedOperationA(t, 1, 0xFFFFFFFFu, 48000), "ReservedOperationA");
  Check(!ok, "ReservedOperationA(1, ~0, 48000) refuses");
  CALL(ok, t->vtable->ReservedOperationB(t, 7, 2, 0x80000000u), "ReservedOperationB");
  Check(!ok, "ReservedOperationB refuses");

  CheckDefaults(t, "on a new object");

  /* Unknown ids: refused, the result untouched. */
  {
    static const uint32_t unknown[] = {4, 5, 12, 0xFFFFFFFFu};
    for (int i = 0; i < 4; ++i) {
      int32_t v = 777;
      CALL(ok, t->vtable->SetParameter(t, unknown[i], 0), "SetParameter(unknown)");
      Check(!ok, "SetParameter refuses an unknown id");
      CALL(ok, t->vtable->GetParameter(t, unknown[i], &v), "GetParameter(unknown)");
      Check(!ok && v == 777, "GetParameter refuses an unknown id and leaves the result");
    }
  }

  /* Set values and what reads back: the stored float's decibels truncated;
   * out-of-range values are refused by the engine, still reported true. */
  {
    static const struct {
      uint32_t id;
      int32_t value;
      int32_t readBack;
    } cases[] = {
        {1, 30, 29}, {1, 31, 29},  {2, 12, 12},  {2, 13, 12}, {3, -4, -3}, {3, 1, -3},
        {7, -60, -59}, {7, -61, -59}, {7, 1, -59}, {8, -3, -3}, {8, -12, -12}, {9, 0, 0}, {10, -20, -19},
        {6, 5, 1},   {6, 2, 2},    {6, -1, 1},   {6, 0, 0},   {0, 7, 1},   {0, 0, 0},
        {11, -1, 1}, {11, 0, 0},
    };
    char what[96];
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
      int32_t v = 12345;
      snprintf(what, sizeof what, "SetParameter(%u, %d)", (unsigned)cases[i].id,
               (int)cases[i].value);
      CALL(ok, t->vtable->SetParameter(t, cases[i].id, cases[i].value), what);
      Check(ok, what);
      CALL(ok, t->vtable->GetParameter(t, cases[i].id, &v), what);
      if (!ok || v != cases[i].readBack) {
        fprintf(stderr, "  %s read back %d, expected %d\n", what, (int)v,
                (int)cases[i].readBack);
        Check(false, what);
      }
    }
  }

  /* Init: a single channel is refused and leaves the counts at 0; rates are
   * snapped, never refused; restore-defaults brings the defaults back. */
  Check(!LockedInit(t, 44100, 1, 2, true), "Init with one input channel fails");
  Check(t->inputChannels == 0 && t->outputChannels == 0, "failed Init leaves counts 0");
  Check(!LockedInit(t, 44100, 2, 1, true), "Init with one output channel fails");
  {
    static const uint32_t rates[] = {0, 38049, 38050, 46049, 46050, 96000, 0xFFFFFFFFu};
    for (int i = 0; i < 7; ++i) Check(LockedInit(t, rates[i], 2, 2, false), "Init at any rate");
  }
  {
    int32_t v = 0;
    CALL(ok, t->vtable->SetParameter(t, 2, 6), "SetParameter(2, 6)");
    Check(LockedInit(t, 48000, 6, 8, false), "Init 48000, 6 in, 8 out");
    Check(t->inputChannels == 6 && t->outputChannels == 8, "counts recorded");
    CALL(ok, t->vtable->GetParameter(t, 2, &v), "GetParameter(2)");
    Check(ok && v == 5, "Init without restore keeps the output gain");
    Check(LockedInit(t, 32000, 2, 2, true), "Init with restore");
    CheckDefaults(t, "after Init with restore");
  }

  /* Process: zero frames returns true and writes nothing. */
  {
    float out[4] = {9, 9, 9, 9};
    float in[4] = {0};
    CALL(ok, t->vtable->Process(t, in, 0, out), "Process(0 frames)");
    Check(ok && out[0] == 9 && out[3] == 9, "Process of 0 frames");
  }

  /* Destruction: the export and the table's slot 0 (flags 1), and null. */
  destroyTech(NULL);
  destroyTech(t);
  if (u) {
    TechObject* r;
    CALL(r, u->vtable->DeletingDestructor(u, 1), "DeletingDestructor(1)");
    Check(r == u, "DeletingDestructor returns this");
  }

  /* Bit 0 of the flags frees the memory: objects destroyed with flags 1 leave
   * the heap as it was; with flags 0 each leaves its memory behind. */
  {
    enum { kObjects = 40 };
    size_t before = HeapBytesInUse(), afterFreeing, afterKeeping;
    TechObject* r;
    for (int i = 0; i < kObjects; ++i) {
      TechObject* o = create();
      CALL(r, o->vtable->DeletingDestructor(o, 1), "DeletingDestructor(1)");
    }
    afterFreeing = HeapBytesInUse();
    for (int i = 0; i < kObjects; ++i) {
      TechObject* o = create();
      CALL(r, o->vtable->DeletingDestructor(o, 0), "DeletingDestructor(0)");
      Check(r == o, "DeletingDestructor(0) returns this");
    }
    afterKeeping = HeapBytesInUse();
    printf("heap in use: %lu, after %d deleted: %lu, after %d destroyed in place: %lu\n",
           (unsigned long)before, kObjects, (unsigned long)afterFreeing, kObjects,
           (unsigned long)afterKeeping);
    /* Flags 0 runs the destructors, which release what the object owns, but
     * keeps the object's own memory: at least the interface's 36 bytes of
     * members (table pointer, two counts, critical section). */
    Check(afterFreeing <= before + 256, "flags 1 frees every object");
    Check(afterKeeping >= afterFreeing + (size_t)kObjects * 36, "flags 0 keeps the memory");
  }
}

static bool ReadFile32(const char* path, float** data, size_t* count) {
  FILE* f = fopen(path, "rb");
  long size;
  if (!f) return false;
  fseek(f, 0, SEEK_END);
  size = ftell(f);
  fseek(f, 0, SEEK_SET);
  *data = (float*)malloc((size_t)size + sizeof(float));
  *count = (size_t)size / sizeof(float);
  if (!*data || fread(*data, sizeof(float), *count, f) != *count) {
    fclose(f);
    return false;
  }
  fclose(f);
  return true;
}

static int RunStream(CreateFn create, int argc, char** argv) {
  const char* inputPath = argv[2];
  const char* outputPath = argv[3];
  uint32_t rate = (uint32_t)strtoul(argv[4], NULL, 10);
  uint32_t channels = (uint32_t)strtoul(argv[5], NULL, 10);
  uint32_t buffer = (uint32_t)strtoul(argv[6], NULL, 10);
  float* input;
  float* output;
  size_t count, frames, done;
  TechObject* t;
  bool ok;
  FILE* f;
  double inPeak = 0, outPeak = 0;

  if (channels < 2 || buffer == 0 || !ReadFile32(inputPath, &input, &count)) {
    fprintf(stderr, "FAIL: cannot read %s\n", inputPath);
    return 1;
  }
  frames = count / channels;
  output = (float*)calloc(frames * channels + 1, sizeof(float));
  t = create();
  Check(LockedInit(t, rate, channels, channels, true), "stream Init");
  for (int i = 7; i < argc; ++i) {
    unsigned id;
    int value;
    char what[64];
    if (sscanf(argv[i], "%u=%d", &id, &value) != 2) {
      fprintf(stderr, "FAIL: bad parameter %s\n", argv[i]);
      return 1;
    }
    snprintf(what, sizeof what, "stream SetParameter(%u, %d)", id, value);
    CALL(ok, t->vtable->SetParameter(t, id, value), what);
    Check(ok, what);
  }
  for (done = 0; done < frames; done += buffer) {
    uint32_t n = (uint32_t)(frames - done < buffer ? frames - done : buffer);
    CALL(ok, t->vtable->Process(t, input + done * channels, n, output + done * channels),
         "Process");
    if (!ok) {
      Check(false, "Process takes and delivers every buffer");
      break;
    }
  }
  /* The first 256 frames are the tech's staging delay: silence. */
  for (size_t i = 0; i < 256 * channels && i < frames * channels; ++i)
    if (output[i] != 0.0f) {
      Check(false, "the first 256 output frames are silence");
      break;
    }
  for (size_t i = 0; i < frames * channels; ++i) {
    double a = input[i] < 0 ? -input[i] : input[i];
    double b = output[i] < 0 ? -output[i] : output[i];
    if (a > inPeak) inPeak = a;
    if (b > outPeak) outPeak = b;
  }
  Check(outPeak > 0.01, "the output carries the stream");
  printf("stream: %lu frames of %u channels at %u Hz, %u per call; peak in %.4f, out %.4f\n",
         (unsigned long)frames, (unsigned)channels, (unsigned)rate, (unsigned)buffer, inPeak,
         outPeak);
  destroyTech(t);
  f = fopen(outputPath, "wb");
  if (!f || fwrite(output, sizeof(float), frames * channels, f) != frames * channels) {
    fprintf(stderr, "FAIL: cannot write %s\n", outputPath);
    return 1;
  }
  fclose(f);
  free(input);
  free(output);
  return 0;
}

int main(int argc, char** argv) {
  HMODULE module;
  CreateFn create;
  if (argc < 7) {
    fprintf(stderr, "usage: %s DLL INPUT OUTPUT RATE CHANNELS BUFFER [ID=VALUE ...]\n",
            argv[0]);
    return 2;
  }
  module = LoadLibraryA(argv[1]);
  if (!module) {
    fprintf(stderr, "FAIL: LoadLibrary(%s): error %lu\n", argv[1], GetLastError());
    return 1;
  }
  create = (CreateFn)(void*)GetProcAddress(module, "ZALCreateTechInstance");
  destroyTech = (DestroyFn)(void*)GetProcAddress(module, "ZALDestroyTechInstance");
  if (!create || !destroyTech) {
    fprintf(stderr, "FAIL: the module lacks its exports\n");
    return 1;
  }
  CheckInterface(create);
  if (RunStream(create, argc, argv) != 0) ++failures;
  FreeLibrary(module);
  if (failures) {
    fprintf(stderr, "c_host: %d check(s) failed\n", failures);
    return 1;
  }
  printf("c_host: all checks passed\n");
  return 0;
}
