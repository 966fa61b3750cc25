"""Clipboard offers, read back with xclip as another program would paste them."""
import io

from PIL import Image

from harness import wait_until
from shell_util import report, start_fixture


def xclip(desktop, target):
    r = desktop.run(["xclip", "-o", "-selection", "clipboard", "-t", target], timeout=20, check=False)
    return r.returncode, r.stdout


def test_image_offer_is_pixel_exact_after_the_windows_are_gone(desktop):
    p = start_fixture(desktop, [("main", "clipboard")])
    assert report(p, "main", key="image")["image"] == {"ok": True, "value": None}
    p.wait_line(r"^WINDOW main destroyed$")
    code, png = xclip(desktop, "image/png")
    assert code == 0
    img = Image.open(io.BytesIO(png)).convert("RGBA")
    assert img.size == (64, 48)
    expected = bytes(255 if i % 4 == 3 else (i * 31 + 3) & 0xFF for i in range(64 * 48 * 4))
    assert img.tobytes() == expected


def test_file_list_offer(desktop, tmp_path):
    a = tmp_path / "rec one.mp4"
    b = tmp_path / "ü.mp4"
    a.write_bytes(b"x")
    b.write_bytes(b"y")
    p = start_fixture(desktop, [("main", f"files&paths={a}|{b}".replace(" ", "%20"))])
    assert report(p, "main", key="files")["files"]["ok"] is True
    uri_a = a.as_uri()
    uri_b = b.as_uri()
    code, uris = xclip(desktop, "text/uri-list")
    assert code == 0
    assert uris.decode().split() == [uri_a, uri_b]
    code, gnome = xclip(desktop, "x-special/gnome-copied-files")
    assert gnome.decode() == f"copy\n{uri_a}\n{uri_b}"
    code, text = xclip(desktop, "UTF8_STRING")
    assert text.decode() == f"{uri_a}\n{uri_b}"
