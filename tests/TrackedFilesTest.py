#!/usr/bin/env python3
"""Fails when the checkout tracks a file over 2 MB, and names each such file.

Usage: TrackedFilesTest.py <repository root>

Sources and the fixtures the tests make are small; a large tracked file is a run's output (a
picture, a log) that was committed by mistake, or an outside corpus, which stays in
../shared/testdata and is never copied in. Every clone carries such a file for ever, so the
suite fails on it at once. In a git checkout the files are those git tracks (as they are in the
working tree); elsewhere every file below the root but the build and cache folders.
Before the real check the script tries itself on a small repository of its own, so a check that
has stopped seeing large files fails too.
"""
import os
import subprocess
import sys
import tempfile

LIMIT = 2_000_000
NOT_SOURCES = {'.git', 'build', '.cache'}


def tracked_files(root):
    try:
        listed = subprocess.run(['git', '-C', root, 'ls-files', '-z'], check=True,
                                capture_output=True).stdout
    except (OSError, subprocess.CalledProcessError):
        listed = None
    if listed is not None and subprocess.run(
            ['git', '-C', root, 'rev-parse', '--show-toplevel'], capture_output=True,
            text=True).stdout.strip() == os.path.realpath(root):
        return [name.decode('utf-8', 'surrogateescape') for name in listed.split(b'\0') if name]
    names = []
    for folder, subfolders, files in os.walk(root):
        if folder == root:
            subfolders[:] = [s for s in subfolders if s not in NOT_SOURCES]
        names += [os.path.relpath(os.path.join(folder, f), root) for f in files]
    return names


def oversized(root):
    found = []
    for name in tracked_files(root):
        path = os.path.join(root, name)
        # A tracked file deleted in the working tree, or a link, holds nothing here.
        if os.path.isfile(path) and not os.path.islink(path) and os.path.getsize(path) > LIMIT:
            found.append((name, os.path.getsize(path)))
    return sorted(found)


def self_check():
    with tempfile.TemporaryDirectory(prefix='sv-tracked-') as repo:
        subprocess.run(['git', 'init', '-q', repo], check=True)
        for name, size in (('at-limit.bin', LIMIT), ('sub/over-limit.tif', LIMIT + 1),
                           ('untracked.png', 3 * LIMIT)):
            os.makedirs(os.path.dirname(os.path.join(repo, name)), exist_ok=True)
            with open(os.path.join(repo, name), 'wb') as f:
                f.truncate(size)
        subprocess.run(['git', '-C', repo, 'add', 'at-limit.bin', 'sub/over-limit.tif'],
                       check=True)
        found = [name for name, _ in oversized(repo)]
        if found != ['sub/over-limit.tif']:
            raise SystemExit(f'the check itself is broken: it found {found} in a repository '
                             'that tracks one file over the limit')


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    self_check()
    root = os.path.abspath(sys.argv[1])
    found = oversized(root)
    for name, size in found:
        print(f'{name}: {size:,} bytes tracked, over the limit of {LIMIT:,}')
    print(f'{len(found)} tracked file(s) over 2 MB: remove them (git rm --cached) and keep '
          'run outputs out of the checkout' if found else 'no tracked file is over 2 MB')
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
