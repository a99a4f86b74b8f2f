# The pictures of the X11 scripts: PPM files as `xwdtopnm` writes them.

def load(path):
    data = open(path, 'rb').read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            pos = data.index(b'\n', pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    w, h, pixels = int(fields[1]), int(fields[2]), data[pos + 1:]
    return w, h, pixels


def at(img, x, y):
    w, h, p = img
    i = 3 * (y * w + x)
    return tuple(p[i:i + 3])


def near(a, b):
    return all(abs(x - y) <= 8 for x, y in zip(a, b))


def longest_run(img, colour):
    # The longest horizontal run of a colour: (length, y, x0) of a block's fill.
    w, h, _ = img
    best = (0, 0, 0)
    for y in range(h):
        x = 0
        while x < w:
            if near(at(img, x, y), colour):
                x0 = x
                while x < w and near(at(img, x, y), colour):
                    x += 1
                best = max(best, (x - x0, y, x0))
            else:
                x += 1
    return best
