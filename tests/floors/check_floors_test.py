#!/usr/bin/env python3
"""Runs scripts/check-floors on small trees planted next to the real cmake/floors.txt.

usage: check_floors_test.py SOURCE_DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = None

# (file planted, what it includes, whether the floors still hold, a piece of the report)
PLANTED_INCLUDES = [
    ('canvas/planted.h', 'launcher/launcher.h', False,
     'canvas/ (floor 8) may not include launcher/ (floor 9)'),
    ('canvas/planted.cpp', 'settings_ui/canvas_shapes.h', False,
     'canvas/ (floor 8) may not include settings_ui/ (floor 9)'),
    ('prompts/planted.cpp', 'launcher/launcher_state.h', False,
     'prompts/ (floor 8) may not include launcher/ (floor 9)'),
    ('prompts/planted.h', 'game/button_prompts_row.h', False,
     'prompts/ (floor 8) may not include game/ (floor 9)'),
    ('canvas/planted.cpp', 'prompts/button_prompts.h', False,
     'no "use canvas -> prompts" is declared'),
    ('canvas/planted.cpp', 'settings/settings.h', True, 'floors hold'),
    ('prompts/planted.cpp', 'display/host_window.h', True, 'floors hold'),
    ('settings_ui/planted.cpp', 'canvas/canvas.h', True, 'floors hold'),
    ('game/planted.cpp', 'prompts/button_prompts.h', True, 'floors hold'),
    ('launcher/planted.cpp', 'canvas/launcher_text.h', True, 'floors hold'),
]


def run_check(tree):
    return subprocess.run([sys.executable, os.path.join(SOURCE_DIR, 'scripts', 'check-floors'), tree],
                          capture_output=True, text=True, check=False)


def plant(tree, path, text):
    full = os.path.join(tree, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, 'w', encoding='utf-8') as out:
        out.write(text)


class CheckFloorsTest(unittest.TestCase):

    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix='ks2_floors_')
        self.addCleanup(shutil.rmtree, self.tree)
        os.makedirs(os.path.join(self.tree, 'cmake'))

    def use_real_floors(self):
        shutil.copy(os.path.join(SOURCE_DIR, 'cmake', 'floors.txt'),
                    os.path.join(self.tree, 'cmake', 'floors.txt'))

    def test_planted_includes_against_the_real_floors(self):
        self.use_real_floors()
        for path, target, holds, report in PLANTED_INCLUDES:
            with self.subTest(path=path, target=target):
                plant(self.tree, path, f'#pragma once\n\n#include "{target}"\n')
                result = run_check(self.tree)
                os.remove(os.path.join(self.tree, path))
                self.assertEqual(result.returncode, 0 if holds else 1, result.stdout)
                self.assertIn(report, result.stdout)
                if not holds:
                    self.assertIn(f'{path}:3: #include "{target}"', result.stdout)

    def test_a_room_inside_a_folder_cannot_close_a_circle_of_top_level_folders(self):
        # The rooms keep their floors, yet by folder: b includes a (through a/sub), a includes b.
        plant(self.tree, 'cmake/floors.txt', 'floor 1 a/sub\nfloor 2 b\nfloor 3 a\n')
        plant(self.tree, 'b/user.cpp', '#include "a/sub/piece.h"\n')
        plant(self.tree, 'a/top.cpp', '#include "b/user.h"\n')
        result = run_check(self.tree)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn('a cycle between top-level folders', result.stdout)

        os.remove(os.path.join(self.tree, 'a', 'top.cpp'))
        result = run_check(self.tree)
        self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == '__main__':
    SOURCE_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
