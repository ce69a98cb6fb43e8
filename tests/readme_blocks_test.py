#!/usr/bin/env python3
"""Tests of readme_blocks.py: the markers of the README's command blocks and the
crontab lines the README test runs."""

import os
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "support"))
import readme_blocks  # noqa: E402
import readme_test  # noqa: E402


def doc(*lines):
    return "\n".join(lines) + "\n"


class ParseTest(unittest.TestCase):
    def test_markers_give_each_block_its_mode(self):
        text = doc(
            "# Title",                              # 1
            "<!-- readme-test -->",                 # 2
            "```sh",                                # 3
            "echo one",                             # 4
            "echo two",                             # 5
            "```",                                  # 6
            "",                                     # 7
            "<!-- readme-test: skip needs root -->",  # 8
            "```sh",                                # 9
            "apt-get install x",                    # 10
            "```",                                  # 11
            "<!-- readme-test: cron -->",           # 12
            "```crontab",                           # 13
            "*/5 * * * * true",                     # 14
            "```",                                  # 15
            "```text",                              # 16
            "output, never run",                    # 17
            "```",                                  # 18
            "<!-- readme-test: skip Windows -->",   # 19
            "   ```bat",                            # 20
            "schtasks /Query",                      # 21
            "   ```",                               # 22
        )
        blocks, errors = readme_blocks.parse(text)
        self.assertEqual(errors, [])
        self.assertEqual([(b.line, b.info, b.mode, b.reason) for b in blocks],
                         [(3, "sh", "run", ""), (9, "sh", "skip", "needs root"),
                          (13, "crontab", "cron", ""), (16, "text", None, ""),
                          (20, "bat", "skip", "Windows")])
        self.assertEqual(blocks[0].text, "echo one\necho two\n")
        self.assertEqual(blocks[0].first, 4)
        self.assertEqual(blocks[2].text, "*/5 * * * * true\n")

    def test_faults_are_named_with_their_line(self):
        cases = [
            ("unmarked sh block", doc("text", "```sh", "ls", "```"),
             [(2, "```sh block without a readme-test marker")]),
            ("unmarked crontab block", doc("```crontab", "* * * * * ls", "```"),
             [(1, "```crontab block without a readme-test marker")]),
            ("marker then a blank line", doc("<!-- readme-test -->", "", "```sh", "ls", "```"),
             [(1, "not directly before a fence"), (3, "without a readme-test marker")]),
            ("marker at the end", doc("<!-- readme-test -->"),
             [(1, "not directly before a fence")]),
            ("skip without a reason", doc("<!-- readme-test: skip -->", "```sh", "ls", "```"),
             [(1, "must say why"), (2, "without a readme-test marker")]),
            ("unknown word", doc("<!-- readme-test: maybe -->", "```sh", "ls", "```"),
             [(1, "unknown readme-test marker"), (2, "without a readme-test marker")]),
            ("marker inside a line", doc("see <!-- readme-test --> here", "```sh", "ls", "```"),
             [(2, "without a readme-test marker")]),
            ("marker with text after it", doc("<!-- readme-test --> run", "```sh", "ls", "```"),
             [(1, "must be a whole line"), (2, "without a readme-test marker")]),
            ("run marker on a text block", doc("<!-- readme-test -->", "```text", "x", "```"),
             [(2, "a run marker belongs before a ```sh block, not ```text")]),
            ("cron marker on an sh block", doc("<!-- readme-test: cron -->", "```sh", "x", "```"),
             [(2, "a cron marker belongs before a ```crontab block, not ```sh")]),
            ("never closed", doc("<!-- readme-test -->", "```sh", "ls"),
             [(2, "never closed")]),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                _, errors = readme_blocks.parse(text)
                self.assertEqual(len(errors), len(expected), errors)
                for (line, message), (want_line, want_part) in zip(errors, expected):
                    self.assertEqual(line, want_line, message)
                    self.assertIn(want_part, message)

    def test_a_fence_inside_a_block_is_text(self):
        # A longer fence closes only at a fence as long.
        text = doc("<!-- readme-test: skip shows a fence -->", "````sh", "```", "ls", "````",
                   "<!-- readme-test -->", "```sh", "true", "```")
        blocks, errors = readme_blocks.parse(text)
        self.assertEqual(errors, [])
        self.assertEqual([(b.line, b.text) for b in blocks], [(2, "```\nls\n"), (7, "true\n")])


def cron_block(*lines):
    return readme_blocks.Block(10, "crontab", doc(*lines), 11, "cron", "")


class CronTest(unittest.TestCase):
    def test_command_and_input_as_cron_reads_them(self):
        cases = [
            ("*/5 * * * * sleep 10; ./brumalog", "sleep 10; ./brumalog", None),
            (r"0 3 * * * date +\%Y-\%m", "date +%Y-%m", None),
            (r"0 3 * * * cat%first%second\%", "cat", "first\nsecond%"),
            ("@daily  ls -l", "ls -l", None),
            ("1,31 2-4 * 1 mon-fri  echo a   b", "echo a   b", None),
        ]
        for line, command, stdin in cases:
            with self.subTest(line):
                jobs = readme_blocks.cron_jobs(cron_block(line))
                self.assertEqual([(j.line, j.command, j.stdin) for j in jobs],
                                 [(11, command, stdin)])

    def test_assignments_comments_and_blank_lines(self):
        jobs = readme_blocks.cron_jobs(cron_block(
            "# push the readings", "", "MAILTO=you@example.org", 'SHELL="/bin/sh"',
            "*/15 * * * * check", "PATH=/usr/bin", "0 * * * * other"))
        self.assertEqual([(j.line, j.command) for j in jobs], [(15, "check"), (17, "other")])
        self.assertEqual(jobs[0].env, {"MAILTO": "you@example.org", "SHELL": "/bin/sh"})
        self.assertEqual(jobs[1].env["PATH"], "/usr/bin")

    def test_a_line_without_its_time_fields_is_refused(self):
        for line in ("*/5 * * * ls", "@often ls", "@daily"):
            with self.subTest(line):
                with self.assertRaises(ValueError) as raised:
                    readme_blocks.cron_jobs(cron_block("# first", line))
                self.assertEqual(raised.exception.args[0], 12)


class ConfigGlobTest(unittest.TestCase):
    def test_patterns_that_match_the_configuration_file(self):
        cases = [
            ("tool ~/brumalog/AL_*.txt | psql", ["AL_*.txt"]),
            ("$(ls AL_*.txt | tail -n 2)", ["AL_*.txt"]),
            ('for f in "$HOME"/brumalog/AL_*; do', ["AL_*"]),
            ("cp AL_?onfig.txt AL_[A-Z]*.txt x", ["AL_?onfig.txt", "AL_[A-Z]*.txt"]),
            ("tool ~/brumalog/AL_2*.txt AL_????-??.txt AL_[0-9]*.txt", []),
            ('tail -n 1 AL_"$(date +%Y-%m)".txt', []),
            ("printf x > ~/brumalog/AL_Config.txt", []),
        ]
        for line, patterns in cases:
            with self.subTest(line):
                block = readme_blocks.Block(1, "sh", "first line\n" + line + "\n", 2, "run", "")
                self.assertEqual(readme_blocks.config_globs(block), [(3, p) for p in patterns])


class LinkTest(unittest.TestCase):
    def test_anchors_of_headings(self):
        cases = [
            ("## Quick start", "quick-start"),
            ("### When `systemctl --user` cannot reach your session",
             "when-systemctl---user-cannot-reach-your-session"),
            ("## The first start: giving the sensor's address",
             "the-first-start-giving-the-sensors-address"),
            ("## Is it still recording? The watchdog", "is-it-still-recording-the-watchdog"),
            ("# Alarms: when the air turns bad ##", "alarms-when-the-air-turns-bad"),
        ]
        for heading, anchor in cases:
            with self.subTest(heading):
                self.assertEqual(readme_blocks.anchors(doc("text", heading, "more")), {anchor})

    def test_links_outside_fences_to_files_and_headings(self):
        text = doc(
            "See [a](docs/a.md) and [b](b.md#part), [here](#top).",  # 1
            "```sh",                                                 # 2
            "echo '[not](a-link.md)'",                               # 3
            "# not a heading",                                       # 4
            "```",                                                   # 5
            "[web](https://example.org/x.md) [mail](mailto:me@x)",   # 6
            "![picture](docs/p.png)",                                # 7
        )
        self.assertEqual(readme_blocks.links(text),
                         [(1, "docs/a.md"), (1, "b.md#part"), (1, "#top"), (7, "docs/p.png")])
        self.assertEqual(readme_blocks.anchors(text), set())

    def test_a_link_to_a_page_or_heading_that_is_not_there_is_a_fault(self):
        top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, top)
        os.mkdir(os.path.join(top, "docs"))
        with open(os.path.join(top, "docs", "b.md"), "w") as f:
            f.write(doc("# B", "## Part two"))
        page = os.path.join(top, "README.md")
        text = doc("# Top", "[ok](docs/b.md#part-two) [ok](#top) [ok](docs/b.md)",
                   "[gone](docs/c.md) [renamed](docs/b.md#part-one)", "[own](#bottom)")
        self.assertEqual(readme_test.broken_links(page, text), [
            (3, "the link to docs/c.md: there is no docs/c.md"),
            (3, "the link to docs/b.md#part-one: no heading there has the anchor #part-one"),
            (4, "the link to #bottom: no heading there has the anchor #bottom"),
        ])


class ManualPagesTest(unittest.TestCase):
    """The order in which the README test runs the manual's pages."""

    def tree(self, names):
        top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, top)
        for name in names:
            os.makedirs(os.path.join(top, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(top, name), "w") as f:
                f.write("# page\n")
        return top

    def test_listed_pages_first_then_the_others_by_name_then_the_last(self):
        listed = readme_test.PAGES + readme_test.LAST_PAGES
        top = self.tree(listed + ["docs/zeta.md", "docs/alpha.md", "docs/picture.png"])
        pages, missing = readme_test.manual_pages(top)
        self.assertEqual(pages, readme_test.PAGES + ["docs/alpha.md", "docs/zeta.md"]
                         + readme_test.LAST_PAGES)
        self.assertEqual(missing, [])
        self.assertEqual(pages[0], "README.md", "the quick start runs first")

    def test_a_listed_page_that_is_gone_is_named(self):
        gone = readme_test.PAGES[2]
        top = self.tree([p for p in readme_test.PAGES + readme_test.LAST_PAGES if p != gone])
        pages, missing = readme_test.manual_pages(top)
        self.assertNotIn(gone, pages)
        self.assertEqual(missing, [gone])


if __name__ == "__main__":
    unittest.main()
