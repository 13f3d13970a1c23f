/*
 * Reads a module's version resource the way Windows programs do
 * (GetFileVersionInfo, VerQueryValue) and checks it against the expected
 * file and product versions, in the fixed block and in the string table.
 *
 *   version_check.exe MODULE FILE_VERSION PRODUCT_VERSION
 *
 * The versions are given as a.b.c.d. Exit status 0 when both forms of both
 * versions match.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

static void Expect(const char* what, const char* got, const char* expected) {
  printf("%-26s %s\n", what, got);
  if (strcmp(got, expected) != 0) {
    fprintf(stderr, "FAIL: %s is %s, expected %s\n", what, got, expected);
    ++failures;
  }
}

int main(int argc, char** argv) {
  DWORD handle = 0, size;
  void* info;
  VS_FIXEDFILEINFO* fixed = NULL;
  UINT length = 0;
  char text[64];
  struct {
    WORD language, codePage;
  }* translation = NULL;

  if (argc != 4) {
    fprintf(stderr, "usage: %s MODULE FILE_VERSION PRODUCT_VERSION\n", argv[0]);
    return 2;
  }
  size = GetFileVersionInfoSizeA(argv[1], &handle);
  info = size ? malloc(size) : NULL;
  if (!info || !GetFileVersionInfoA(argv[1], 0, size, info)) {
    fprintf(stderr, "FAIL: %s has no version resource (error %lu)\n", argv[1], GetLastError());
    return 1;
  }

  if (!VerQueryValueA(info, "\\", (void**)&fixed, &length) || length < sizeof *fixed ||
      fixed->dwSignature != 0xFEEF04BDu) {
    fprintf(stderr, "FAIL: no fixed version block\n");
    return 1;
  }
  snprintf(text, sizeof text, "%u.%u.%u.%u", (unsigned)HIWORD(fixed->dwFileVersionMS),
           (unsigned)LOWORD(fixed->dwFileVersionMS), (unsigned)HIWORD(fixed->dwFileVersionLS),
           (unsigned)LOWORD(fixed->dwFileVersionLS));
  Expect("fixed file version", text, argv[2]);
  snprintf(text, sizeof text, "%u.%u.%u.%u", (unsigned)HIWORD(fixed->dwProductVersionMS),
           (unsigned)LOWORD(fixed->dwProductVersionMS),
           (unsigned)HIWORD(fixed->dwProductVersionLS),
           (unsigned)LOWORD(fixed->dwProductVersionLS));
  Expect("fixed product version", text, argv[3]);
  snprintf(text, sizeof text, "%s", fixed->dwFileType == VFT_DLL ? "DLL" : "not a DLL");
  Expect("file type", text, "DLL");

  /* The string table of the first translation the resource lists. */
  if (!VerQueryValueA(info, "\\VarFileInfo\\Translation", (void**)&translation, &length) ||
      length < sizeof *translation) {
    fprintf(stderr, "FAIL: no translation table\n");
    return 1;
  }
  {
    static const char* const names[2] = {"FileVersion", "ProductVersion"};
    for (int i = 0; i < 2; ++i) {
      char path[96];
      char* value = NULL;
      snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\%s", translation->language,
               translation->codePage, names[i]);
      if (!VerQueryValueA(info, path, (void**)&value, &length) || !value) {
        fprintf(stderr, "FAIL: no %s string\n", names[i]);
        ++failures;
        continue;
      }
      snprintf(text, sizeof text, "%s", value);
      Expect(i == 0 ? "string FileVersion" : "string ProductVersion", text,
             argv[2 + i]);
    }
  }
  free(info);
  return failures ? 1 : 0;
}
