"""An outside program: lists the demo drives through an installed kelmora package.

    python3 list_simulated_drives.py
"""

import kelmora

with kelmora.open(simulate=True) as library:
    for drive in library.drives:
        disc = drive.identify()
        print(f"{drive.address.ha}:{drive.address.target}:{drive.address.lun} {drive.vendor} {drive.product}"
              f" {disc.disc_type.name} {disc.capacity}")
