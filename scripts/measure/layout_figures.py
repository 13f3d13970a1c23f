#!/usr/bin/python3
"""The layout's figures for a tree of the repository: files and lines of
each folder of the file tool and the loudness library, the include arrows
between those folders (file A includes file B, counted once per pair of
files), the files of tools/ and python/src that include tools/options.h,
and the mutual includes (a .cpp or .h of one pair of units including the
other's header and the other way round; a unit is a file name without its
extension).

  /usr/bin/python3 scripts/measure/layout_figures.py [ROOT]   (default: .)

Figures for the tree as it is; for an older one, `git worktree add` it
first. Used for the layout notes (docs/layout.md)."""
import collections, os, re, sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else '.')
TOP = ('tools', 'loudness', 'python/src')
# Files of these folders count in the tables (python/src only as includer).
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def sources():
    for top in TOP:
        for d, _, names in os.walk(os.path.join(ROOT, top)):
            for n in names:
                if n.endswith(('.cpp', '.h')):
                    yield os.path.relpath(os.path.join(d, n), ROOT)


def folder(path):
    return os.path.dirname(path)


def main():
    files = sorted(sources())
    per = collections.defaultdict(lambda: [0, 0, 0])  # .cpp, .h, lines
    arrows = collections.Counter()
    options_users = []
    includes = {}
    for f in files:
        text = open(os.path.join(ROOT, f), encoding='utf-8', errors='replace').read()
        p = per[folder(f)]
        p[0 if f.endswith('.cpp') else 1] += 1
        p[2] += text.count('\n')
        # Project headers only; a .cpp's own header is not an arrow.
        inc = [i for i in INCLUDE.findall(text) if os.path.exists(os.path.join(ROOT, i))
               and os.path.splitext(i)[0] != os.path.splitext(f)[0]]
        includes[f] = inc
        if 'tools/options.h' in inc:
            options_users.append(f)
        for i in inc:
            if folder(i) != folder(f) and not f.startswith('python/'):
                arrows[(folder(f), folder(i))] += 1
    print('folder                      .cpp   .h  lines')
    for d in sorted(per):
        c, h, n = per[d]
        print(f'{d:26} {c:5} {h:4} {n:6}')
    inner = sum(1 for f in files if not f.startswith('python/')
                for i in includes[f] if folder(i).startswith(('tools', 'loudness')))
    print(f'\ninclude arrows among the files of tools/ and loudness/: {inner}')
    print('arrows between folders (from -> to: count):')
    for (a, b), n in sorted(arrows.items()):
        if b.startswith(('tools', 'loudness')) or a.startswith(('tools', 'loudness')):
            print(f'  {a} -> {b}: {n}')
    # Directly, and through other headers.
    def reaches(f, seen):
        for i in includes.get(f, []):
            if i not in seen:
                seen.add(i)
                reaches(i, seen)
        return seen
    through = [f for f in files if 'tools/options.h' in reaches(f, set())]
    print(f'\nfiles including tools/options.h: {len(options_users)} directly, '
          f'{len(through)} with those through headers, of {len(files)}')
    for f in options_users:
        print('  ' + f)
    unit = lambda p: os.path.splitext(p)[0]
    reach = collections.defaultdict(set)
    for f, inc in includes.items():
        for i in inc:
            if unit(i) != unit(f):
                reach[unit(f)].add(unit(i))
    mutual = sorted({tuple(sorted((a, b))) for a in list(reach) for b in reach[a]
                     if a in reach.get(b, ())})
    print(f'\nmutual includes: {len(mutual)}')
    for a, b in mutual:
        print(f'  {a} <-> {b}')


main()
