"""kelmora from Python: CD and DVD drive control through the kelmora library.

    import kelmora
    with kelmora.open(simulate=True) as library:
        for drive in library.drives:
            print(drive, drive.test_unit_ready())

A failed command raises DriveError; python/README.md lists every class and
the C export each method calls.
"""

from ._api import (Address, BookType, BookTypes, Capabilities, CdErrors, DiscIdentity, DiscState, DiscStatus,
                   DiscType, Drive, DriveBusy, DriveError, Feature, JitterBeta, Library, LibraryNotFound,
                   LoggedCommand, Media, PiSample, Sample, Scan, ScanTotals, Sense, SettingKind, Simulation,
                   UnitReady, UnopenedDrive, book_type_name, catalogue, open, profile_name, set_debug, set_silent,
                   setting_text, version)

__all__ = [
    "Address", "BookType", "BookTypes", "Capabilities", "CdErrors", "DiscIdentity", "DiscState", "DiscStatus",
    "DiscType", "Drive", "DriveBusy", "DriveError", "Feature", "JitterBeta", "Library", "LibraryNotFound",
    "LoggedCommand", "Media", "PiSample", "Sample", "Scan", "ScanTotals", "Sense", "SettingKind", "Simulation",
    "UnitReady", "UnopenedDrive", "book_type_name", "catalogue", "open", "profile_name", "set_debug", "set_silent",
    "setting_text", "version",
]
