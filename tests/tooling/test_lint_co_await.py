"""scripts/lint-co-await: what it finds in a file, and that the production C++ has none."""

import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
LINT = os.path.join(ROOT, "scripts", "lint-co-await")


def lint(*paths):
    return subprocess.run([sys.executable, LINT, *paths], capture_output=True, text=True, timeout=300)


class LintCoAwait(unittest.TestCase):
    def lint_source(self, body):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "case.cpp")
            with open(path, "w") as f:
                f.write("asio::awaitable<void> f() {\n" + body + "\n  co_return;\n}\n")
            run = lint(path)
        return run.returncode, [line.split(": ", 1)[1] for line in run.stdout.splitlines()]

    def test_cases(self):
        lambda_ = "a lambda inside the co_await expression: name it first"
        braced = "a braced temporary inside the co_await expression: name it first"
        ternary = "a co_await inside a conditional expression: use an if statement"
        cases = [
            ("auto a = co_await run_blocking([p] { return p->read(); });", [lambda_]),
            ("auto a = co_await run_blocking([&]() mutable { n++; });", [lambda_]),
            ("auto a = co_await send(Request{key, 3});", [braced]),
            ("auto a = co_await send({.key = key});", [braced]),
            ("auto a = co_await transfer(transfer::ReplaceNothing{}, job);", [braced]),
            ("auto a = ready ? co_await one() : co_await two();", [ternary]),
            ("auto a = co_await (ready ? one() : two());", [ternary]),
            # Named parts, or none that g++ 12 destroys twice.
            ("auto task = [p] { return p->read(); };\n  auto a = co_await run_blocking(std::move(task));", []),
            ("auto op = send(std::move(request));\n  auto a = co_await std::move(op);", []),
            ("auto a = co_await call(v[i], \"{ [x] ? }\", '{');", []),
            ("auto a = co_await ns::call(x);  // not Request{key} [p] { }", []),
            ("/* co_await send(Request{key}); */ auto a = co_await lock.read();", []),
            ("if (auto a = co_await lock.read(); !a) co_return;", []),
            ("auto a = co_await std::move(op); auto b = c ? d : e;", []),
            ("std::vector<int> v{1, 2};\n  auto a = co_await send(std::move(v));", []),
            ("auto a = co_await asio::this_coro::executor;", []),
        ]
        for body, expected in cases:
            with self.subTest(body=body):
                code, found = self.lint_source(body)
                self.assertEqual(found, expected)
                self.assertEqual(code, 1 if expected else 0)

    def test_unreadable_input_is_an_error(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "case.cpp")
            with open(path, "wb") as f:
                f.write(b"auto a = co_await f(\xff);\n")
            run = lint(path)
        self.assertEqual(run.returncode, 2)
        self.assertIn("not UTF-8", run.stderr)

    def test_production_code_keeps_the_rule(self):
        run = lint()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()
