// The loudness report of levelBuffer. The project's meter is not part of
// this build of the package yet: the report is null with the reason.
export async function measureReport() {
  return { report: null, reason: 'the loudness meter is not compiled into this build of the package' };
}
