"""A newcomer's first `scripts/run` on a machine without a display: it says when the
program is up and how to look and act; the capture command it prints works and the
file lands where it says; nothing is written into the user's HOME."""
from __future__ import annotations

import os
import subprocess
from pathlib import Path

from PIL import Image

from harness import BIN, ROOT, Proc, scaled, wait_until


def test_run_without_a_display_tells_how_to_look_and_capture(tmp_path):
    home = tmp_path / "home"  # the user's own: must stay empty
    home.mkdir()
    # A build tree of its own around the built program, so the private HOME that
    # scripts/run makes there is this test's.
    build = tmp_path / "build"
    build.mkdir()
    (build / "brenvik").symlink_to(BIN)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("XDG_", "WAYLAND", "DBUS_", "BRENVIK_", "DISPLAY"))}
    env.update({"HOME": str(home), "LANG": "C.UTF-8", "BRENVIK_BUILD": str(build),
                "BRENVIK_SKIP_SETUP": "1", "BRENVIK_SKIP_BUILD": "1",
                "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"})
    run = Proc([str(ROOT / "scripts" / "run")], env, cwd=tmp_path, name="scripts/run")
    try:
        display = run.wait_line(r"^brenvik: up on virtual display (:\d+);", 90).group(1)
        look = run.wait_line(r"^brenvik:   look: +(.+)$").group(1)
        capture = run.wait_line(r"^brenvik:   capture: +(.+)$").group(1)
        folder = Path(run.wait_line(r"^brenvik:   files: +(.+)$").group(1))
        private = build / "run-home"
        assert run.wait_line(r"private HOME: (.+)$").group(1) == str(private)
        assert f"DISPLAY={display} " in look and f"DISPLAY={display} " in capture
        assert capture.endswith(f"{build / 'brenvik'} --capture-full")
        assert folder == private / "Pictures" / "Screenshots"

        # The commands as the user would paste them, from their own shell.
        shell_env = {k: v for k, v in env.items() if not k.startswith("BRENVIK_")}
        subprocess.run(["bash", "-c", look], env=shell_env, cwd=tmp_path, check=True, timeout=scaled(60))
        assert (tmp_path / "screen.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
        r = subprocess.run(["bash", "-c", capture], env=shell_env, cwd=tmp_path,
                           capture_output=True, timeout=scaled(60))
        assert r.returncode == 0, r.stderr.decode()
        def full_screen_png():
            for f in sorted(folder.glob("*.png")) if folder.is_dir() else []:
                try:
                    with Image.open(f) as im:
                        im.load()
                        return [(f, im.size)]
                except OSError:
                    pass  # still being written
            return None
        (shot, size), = wait_until(full_screen_png, 60, interval=0.2, what=f"a PNG in {folder}")
        assert size == (1920, 1080), shot
        assert [p.name for p in folder.iterdir()] == [shot.name]
    finally:
        run.kill()
    assert not any(home.iterdir()), sorted(str(p.relative_to(home)) for p in home.rglob("*"))
