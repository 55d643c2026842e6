"""Decodes the pixel data of documents with psd-tools, an independent reader, for the tests to
compare with. For each document (argument pairs: document, output folder) it writes into the
folder:
  records.txt  one line per layer record, file order: top left bottom right, blend key,
               opacity, clipping, flags, then the mask (rect, default colour, flags, and the
               real mask's when there is one) or "-", then the channel ids;
  <record>_<channel id>.bin  the decoded channel plane (as psd-tools' get_data returns it);
  merged_<channel>.bin  the decoded merged image, channel by channel.
Exit code 77 when psd-tools is not installed."""
import logging
import os
import sys
import warnings

try:
    from psd_tools import PSDImage
except ImportError:
    sys.exit(77)

logging.disable(logging.CRITICAL)
warnings.simplefilter("ignore")


def layer_info(psd):
    info = psd._record.layer_and_mask_information
    if info.layer_info is not None and info.layer_info.layer_records:
        return info.layer_info
    for key, block in (info.tagged_blocks or {}).items():
        if key.value in (b"Lr16", b"Lr32"):
            return block.data
    return None


def main(args):
    for path, out in zip(args[0::2], args[1::2]):
        os.makedirs(out, exist_ok=True)
        psd = PSDImage.open(path)
        header = psd._record.header
        li = layer_info(psd)
        lines = []
        if li is not None:
            for i, (rec, channels) in enumerate(zip(li.layer_records, li.channel_image_data)):
                md = rec.mask_data
                mask = "-"
                if md is not None:
                    mask = "%d %d %d %d %d %d" % (md.top, md.left, md.bottom, md.right,
                                                  md.background_color, _flags(md.flags))
                    if md.real_flags is not None:
                        mask += " real %d %d %d %d %d" % (md.real_top, md.real_left,
                                                          md.real_bottom, md.real_right,
                                                          md.real_background_color)
                ids = []
                for info, data in zip(rec.channel_info, channels):
                    cid = info.id.value
                    ids.append(str(cid))
                    if cid == -2:
                        w, h = md.right - md.left, md.bottom - md.top
                    elif cid == -3:
                        w, h = md.real_right - md.real_left, md.real_bottom - md.real_top
                    else:
                        w, h = rec.right - rec.left, rec.bottom - rec.top
                    if w <= 0 or h <= 0:
                        continue
                    plane = data.get_data(w, h, header.depth, header.version)
                    with open(os.path.join(out, "%d_%d.bin" % (i, cid)), "wb") as f:
                        f.write(plane)
                lines.append("%d %d %d %d %s %d %d %d %s | %s" % (
                    rec.top, rec.left, rec.bottom, rec.right, rec.blend_mode.value.decode("latin-1"),
                    rec.opacity, rec.clipping.value, _record_flags(rec.flags), mask, " ".join(ids)))
        with open(os.path.join(out, "records.txt"), "w") as f:
            f.write("".join(line + "\n" for line in lines))
        for c, plane in enumerate(psd._record.image_data.get_data(header)):
            with open(os.path.join(out, "merged_%d.bin" % c), "wb") as f:
                f.write(plane)


def _flags(flags):
    return (flags.pos_relative_to_layer << 0 | flags.mask_disabled << 1 |
            flags.invert_mask << 2 | flags.user_mask_from_render << 3 |
            flags.parameters_applied << 4)


def _record_flags(flags):
    return (flags.transparency_protected << 0 | (not flags.visible) << 1 | flags.obsolete << 2 |
            flags.photoshop_v5_later << 3 | flags.pixel_data_irrelevant << 4 |
            getattr(flags, "undocumented_1", 0) << 5 | getattr(flags, "undocumented_2", 0) << 6 |
            getattr(flags, "undocumented_3", 0) << 7)


if __name__ == "__main__":
    main(sys.argv[1:])
