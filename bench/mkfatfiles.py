#!/usr/bin/env python3
"""Makes a disk image with one FAT32 partition holding many small files in
seconds: mkfs.fat lays out the empty volume, then this script writes the
directory entries and the FAT chains itself.

    mkfatfiles.py IMAGE FILES

The partition (type 0x0B, DOS cylinder layout of 255 heads and 63 sectors)
starts at sector 63 and ends on a cylinder; it has four 4 KiB clusters per
file (at least 120,000 clusters). The files, of one cluster and 1 to 4096
bytes each, are spread evenly over the data area behind the directories,
1,000 to a folder. Their contents are left as the image holds them (zeros).
Prints the partition's start and size in sectors.
"""
import os
import struct
import subprocess
import sys

SPT, HEADS = 63, 255
CYL = SPT * HEADS
SPC = 8                       # 4 KiB clusters
PER_FOLDER = 1000
EOC = 0x0FFFFFFF
STAMP_TIME = (12 << 11) | (30 << 5)                # 12:30:00
STAMP_DATE = ((2024 - 1980) << 9) | (3 << 5) | 14  # 2024-03-14


def entry(name, attr, cluster, size):
    return struct.pack('<11sBBBHHHHHHHI', name, attr, 0, 0, STAMP_TIME, STAMP_DATE, STAMP_DATE,
                       cluster >> 16, STAMP_TIME, STAMP_DATE, cluster & 0xFFFF, size)


def main():
    image, files = sys.argv[1], int(sys.argv[2])
    clusters = max(4 * files, 120000)
    cylinders = (clusters * SPC + 2 * (clusters * 4 // 512 + 1) + 64) // CYL + 1
    start, size = SPT, cylinders * CYL - SPT
    part = image + '.part'
    for path in (image, part):
        if os.path.exists(path):
            os.unlink(path)
    with open(image, 'wb') as f:
        f.truncate((cylinders + 1) * CYL * 512)
    subprocess.run(['sfdisk', '-q', image], input=f'start={start}, size={size}, type=b\n', text=True,
                   check=True, stdout=subprocess.DEVNULL)
    with open(part, 'wb') as f:
        f.truncate(size * 512)
    subprocess.run(['mkfs.fat', '-F', '32', '-s', str(SPC), '-h', str(start), '-n', 'SCALE', part],
                   check=True, stdout=subprocess.DEVNULL)

    with open(part, 'r+b') as f:
        boot = f.read(512)
        bps, spc, reserved, nfats = struct.unpack_from('<HBHB', boot, 11)
        total, fatsz, _, _, root, fsinfo = struct.unpack_from('<IIHHIH', boot, 32)
        assert bps == 512 and spc == SPC and root == 2
        first_data = reserved + nfats * fatsz
        count = (total - first_data) // spc
        top = count + 1
        f.seek(reserved * 512)
        fat = bytearray(f.read(fatsz * 512))

        def chain(first, n):
            for c in range(first, first + n - 1):
                struct.pack_into('<I', fat, 4 * c, c + 1)
            struct.pack_into('<I', fat, 4 * (first + n - 1), EOC)

        def write_dir(cluster, data):
            f.seek((first_data + (cluster - 2) * spc) * 512)
            f.write(data)

        per_cluster = spc * 512
        folders = (files + PER_FOLDER - 1) // PER_FOLDER
        # The root keeps mkfs's label entry; the folders follow it.
        root_clusters = ((folders + 1) * 32 + per_cluster - 1) // per_cluster
        next_free = 2 + root_clusters
        folder_size = ((PER_FOLDER + 2) * 32 + per_cluster - 1) // per_cluster
        folder_at = [next_free + i * folder_size for i in range(folders)]
        next_free += folders * folder_size
        stride = max((top + 1 - next_free) // max(files, 1), 1)
        if next_free + (files - 1) * stride > top:
            sys.exit('the volume is too small')
        chain(2, root_clusters)
        f.seek((first_data) * 512)
        label = f.read(32)
        root_data = bytearray(label)
        for i in range(folders):
            root_data += entry(b'DIR%05d   ' % i, 0x10, folder_at[i], 0)
            chain(folder_at[i], folder_size)
        write_dir(2, root_data)
        for i in range(folders):
            data = bytearray(entry(b'.          ', 0x10, folder_at[i], 0))
            data += entry(b'..         ', 0x10, 0, 0)
            for k in range(i * PER_FOLDER, min(files, (i + 1) * PER_FOLDER)):
                cluster = next_free + k * stride
                struct.pack_into('<I', fat, 4 * cluster, EOC)
                data += entry(b'F%07dDAT' % k, 0x20, cluster, 1 + (k * 2654435761) % per_cluster)
            write_dir(folder_at[i], data)
        for n in range(nfats):
            f.seek((reserved + n * fatsz) * 512)
            f.write(fat)
        used = root_clusters + folders * folder_size + files
        f.seek(fsinfo * 512 + 488)
        f.write(struct.pack('<II', count - used, next_free))
    subprocess.run(['dd', f'if={part}', f'of={image}', 'bs=1M', f'seek={start * 512}', 'oflag=seek_bytes',
                    'conv=notrunc,sparse', 'status=none'], check=True)
    os.unlink(part)
    print(start, size)


if __name__ == '__main__':
    main()
