"""The real window against the project's S3 fake: an upload after the open bucket is chosen again
in the sidebar goes into the folder the crumbs show; a menu opened with the mouse shows its
focused item; the Locations dialog's form takes typed text after a switch of views (see
CMakeLists.txt)."""
import glob
import json
import os
import subprocess
import unittest

from test_window import WindowBase, has_text, mean_brightness, wait_for, window_named


PLACES_KEY = "AKIAPLACESWINDOW0000"
PLACES_SECRET = "places-window-secret-0001"


class WindowPlacesFocusTest(WindowBase):
    def setUp(self):
        super().setUp()
        self.for_accounts()
        self.fake = self.start_fake(PLACES_KEY, PLACES_SECRET)
        control = self.fake.control
        control.call("POST", "s3/buckets", {"name": "album"})
        for key in ("trips/one.txt", "trips/two.txt", "cover.txt"):
            control.call("POST", "s3/objects", {"bucket": "album", "key": key, "body": "text of " + key})

    def keys_of(self, bucket):
        return sorted(self.fake.control.call("GET", "s3/state")["buckets"][bucket]["objects"])

    # One window for the three, since the session's keyring serves one account home per run.
    def test_upload_after_the_bucket_is_chosen_again_menu_focus_and_the_locations_form(self):
        proc, err, window = self.connected_window("places", "Album", PLACES_KEY, PLACES_SECRET)
        source = os.path.join(self.root, "home", "postcard.txt")
        with open(source, "w") as f:
            f.write("greetings from the window test")
        # The bucket, once the sidebar lists it, then its folder, by the mouse.
        self.shot("window-places-connected.png", lambda p: has_text(p, "60x20+36+322"), "the sidebar's bucket")
        self.click(window, 63, 332)
        self.shot("window-places-bucket.png", lambda p: has_text(p, "300x60+280+180"), "the bucket's rows")
        self.click(window, 326, 212)
        # The crumbs name the folder: "album / trips".
        self.shot("window-places-folder.png", lambda p: has_text(p, "60x20+350+62"), "the folder's crumb")
        # The same bucket chosen again in the sidebar: the pane stays in its folder.
        self.click(window, 63, 332)
        self.shot("window-places-bucket-again.png", lambda p: has_text(p, "60x20+350+62"), "the folder's crumb kept")
        self.keys(window, "ctrl+u")
        picker = wait_for(lambda: window_named(proc.pid, "Choose files to upload"), "the file picker", limit=60)
        self.pick(proc, picker, source)
        confirm = self.shot("window-places-upload-confirm.png", lambda p: mean_brightness(p, "1200x800+0+0") < 0.8,
                            "the upload's confirmation")
        self.assertTrue(has_text(confirm, "480x60+350+310"), "the confirmation's text")
        # Cancel has the focus; Upload is next.
        self.keys(window, "Tab", "space")
        wait_for(lambda: "trips/postcard.txt" in self.keys_of("album"), "the upload into the folder")
        self.assertEqual(self.keys_of("album"), ["cover.txt", "trips/one.txt", "trips/postcard.txt", "trips/two.txt"])

        # Upload… opened by the mouse puts the focus on its first item, which shows it; the pointer
        # then rests on the empty grid, so no item is merely hovered.
        self.click(window, 705, 118)
        subprocess.run(["xdotool", "mousemove", "--window", window, "600", "500"], check=True)

        # The menu's background beside each item's label: the focused item's is the darker.
        first, second = "8x14+686+150", "8x14+686+178"

        def marked(item, other):
            return lambda path: mean_brightness(path, item) < mean_brightness(path, other) - 0.03
        self.shot("window-places-menu-focus.png", marked(first, second), "the focused menu item marked")
        self.keys(window, "Down")
        self.shot("window-places-menu-focus-moved.png", marked(second, first), "the mark on the second item")
        self.keys(window, "Escape")

        # Manage locations… by the mouse; Close has the focus, Tab wraps to Add location.
        self.click(window, 173, 230)
        self.shot("window-places-locations.png", lambda p: mean_brightness(p, "1200x800+0+0") < 0.8, "the Locations dialog")
        self.keys(window, "Tab", "Return")
        self.type(window, "holiday-shots")
        self.shot("window-places-location-typed.png", lambda p: mean_brightness(p, "1200x800+0+0") < 0.8, "the form")
        # Return in the form saves the location with the account.
        self.keys(window, "Return")

        def saved():
            for path in glob.glob(os.path.join(self.env["XDG_DATA_HOME"], "*", "accounts.json")):
                with open(path) as f:
                    for account in json.load(f).get("accounts", []):
                        if any(l.get("bucket") == "holiday-shots" for l in account.get("locations", [])):
                            return True
            return False
        wait_for(saved, "the typed location in accounts.json")
        self.shot("window-places-location-saved.png", lambda p: mean_brightness(p, "1200x800+0+0") < 0.8, "the list again")
        self.keys(window, "Escape")
        self.finish(proc, err, PLACES_SECRET)


if __name__ == "__main__":
    unittest.main()
