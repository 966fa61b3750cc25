"""The editor window made hidden while the in-place annotator is open: a session
that ends another way leaves no editor behind and the pages rest again; one that
hands its picture over shows that picture in the editor's first frame on screen,
never the picture of an earlier hand-off, and a second editor is never made."""
from __future__ import annotations

import re

import numpy as np
import pytest

from annotate_util import editor_window
from app_util import send_close_request, visible_windows, wait_pages_rest
from harness import have, wait_until
from pages_util import page_eval, wait_page
from test_annotate_after_rest import Rig, human_drag_steps, origin
from test_annotate_inplace import REGION

pytestmark = pytest.mark.skipif(not have("xdotool"), reason="needs xdotool")

SMALL = ((150, 150), (450, 350))  # 300 x 200


@pytest.fixture
def rig(tmp_path, request):
    r = Rig(tmp_path, getattr(request, "param", "rest"))
    try:
        yield r
    finally:
        r.close()


def editor_exists(rig: Rig) -> bool:
    try:
        page_eval(rig.app, "editor", "return true;")
        return True
    except RuntimeError as e:
        assert "not found" in str(e), e
        return False


def annotate(rig: Rig, region) -> int:
    """A session from rest up to the in-place annotator with its editor made ahead."""
    rig.ready()
    mark = rig.trigger()
    rig.xdo(*human_drag_steps(*region))
    rig.app.proc.wait_line(r"editor window made ahead", 30, start=mark)
    # its page in, waiting: it fetches no picture before it is shown
    wait_page(rig.app, "editor", "return document.querySelector('.editor .loading') !== null;", 30,
              what="the editor's page made ahead")
    # hidden: made for the hand-off, not for the user's eyes
    assert visible_windows(rig.d, r"^Brenvik") == []
    assert editor_exists(rig)
    return mark


@pytest.mark.parametrize("way_out", [["key", "Escape"], ["key", "--clearmodifiers", "ctrl+s"],
                                     ["key", "--clearmodifiers", "ctrl+c"]], ids=["escape", "save", "copy"])
@pytest.mark.parametrize("rig", ["rest", "kept"], indirect=True)
def test_a_session_ended_without_the_editor_leaves_none_and_rests(rig, way_out):
    sessions = 2
    for n in range(sessions):
        mark = annotate(rig, REGION)
        rig.xdo(*way_out)
        rig.wait_desktop_back()
        assert not editor_exists(rig), f"session {n + 1}: the editor made ahead outlived the session"
        assert visible_windows(rig.d, r"^Brenvik") == []
        # kept, the sessions follow each other and the last one rests
        if rig.mode == "kept" and n < sessions - 1:
            continue
        try:
            rig.app.proc.wait_line(r"capture memory released", 60, start=mark)
            wait_pages_rest(rig.app)
        except TimeoutError:
            raise AssertionError(f"session {n + 1}: no rest after it\n" + "\n".join(rig.app.proc.lines[mark:])) from None
    assert rig.app.proc.p.poll() is None


@pytest.mark.parametrize("rig", ["rest", "kept"], indirect=True)
def test_the_editor_made_ahead_shows_the_picture_it_is_handed(rig):
    for n, (region, size) in enumerate([(REGION, (400, 300)), (SMALL, (300, 200)), (REGION, (400, 300))]):
        mark = annotate(rig, region)
        rig.xdo("key", "--clearmodifiers", "ctrl+e")
        # The first title on screen is the new picture's, or the bare one the page
        # had before it named it: the window is placed once its page shows it.
        first = wait_until(lambda: visible_windows(rig.d, r"^Brenvik"), 30, interval=0.005,
                           what=f"session {n + 1}: the editor on screen")
        title = rig.d.run(["xdotool", "getwindowname", first[0]]).stdout.decode().strip()
        named = f"Brenvik – {size[0]} × {size[1]}"
        assert title in ("Brenvik", named), f"session {n + 1}: first shown as {title!r}"
        wid = editor_window(rig.d, *size)
        # The picture is the selection's: its top-left pixel came from the selection's corner.
        rgb = wait_page(rig.app, "editor", """
            const c = document.querySelector('.canvas-holder canvas');
            return c && Array.from(c.getContext('2d').getImageData(0, 0, 1, 1).data.slice(0, 3));""",
                        30, what=f"session {n + 1}: the picture")
        assert origin(np.array([[rgb]], dtype=np.uint8)) == region[0], f"session {n + 1}: another picture"
        rig.wait_desktop_back(probe=False)
        out = "\n".join(rig.app.proc.lines[mark:])
        assert len(re.findall(r"editor window made ahead", out)) == 1, out
        assert "opening editor window" in out
        send_close_request(rig.d, wid)
        wait_until(lambda: not editor_exists(rig), 30, what=f"session {n + 1}: the editor closed")
    assert rig.app.proc.p.poll() is None
