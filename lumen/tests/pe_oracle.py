#!/usr/bin/env python3
"""Prints, from python3-pefile's reading of a PE file, the lines that
Harborline's program listing must hold for it, in their order."""
import sys

import pefile

TYPES = ["???_0", "CURSOR", "BITMAP", "ICON", "MENU", "DIALOG", "STRING", "FONTDIR", "FONT",
         "ACCELERATORS", "RCDATA", "MESSAGETABLE", "GROUP_CURSOR", "???_13", "GROUP_ICON", "???_15", "VERSION"]


def hx(v):
    """printf's "%#x": no prefix for 0."""
    return "%#x" % v if v else "0"


def section(pe, name):
    for s in pe.sections:
        if s.Name.rstrip(b"\0").decode("latin-1") == name:
            return s
    return None


def main(path):
    pe = pefile.PE(path)
    fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    print("Machine: " + hx(fh.Machine))
    print("Number of sections: " + hx(fh.NumberOfSections))
    print("TimeDateStamp: " + hx(fh.TimeDateStamp))
    print("optional header size: " + hx(fh.SizeOfOptionalHeader))
    print("DLL" if fh.Characteristics & 0x2000 else "EXE (not a DLL)")
    print("Magic number: " + hx(oh.Magic))
    print("Size of code: " + hx(oh.SizeOfCode))
    print("Entry point: " + hx(oh.AddressOfEntryPoint))
    print("Image based at: " + hx(oh.ImageBase))
    print("Section alignment: " + hx(oh.SectionAlignment))
    print("Image size: " + hx(oh.SizeOfImage))
    print("Subsystem: " + hx(oh.Subsystem))
    print("Number of Rva and sizes: " + hx(oh.NumberOfRvaAndSizes))
    for i, d in enumerate(oh.DATA_DIRECTORY[:16]):
        name = ["Export Directory", "Import Directory", "Resource Directory", "Exception Directory",
                "Security Directory", "Base relocation Table", "Debug Directory", "Copyright String",
                "Global pointer", "TLS directory", "Load Configuration Directory"]
        print("%s @ %s, Length %s" % (name[i] if i < 11 else "not in use", hx(d.VirtualAddress), hx(d.Size)))
    print("Section Table")
    for i, s in enumerate(pe.sections, 1):
        n = s.Name.rstrip(b"\0").decode("latin-1")
        print("%-8.8s[%02X]  @ %08X, VirtSize  %08X " % (n, i, s.VirtualAddress, s.Misc_VirtualSize))
        print("    Raw Data Offs:   %08X  Raw Data Size: %08X" % (s.PointerToRawData, s.SizeOfRawData))
    rsrc = section(pe, ".rsrc")
    if rsrc is not None and hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        root = pe.DIRECTORY_ENTRY_RESOURCE
        print("ResDir (0) Named:%02X ID:%02X" % (root.struct.NumberOfNamedEntries, root.struct.NumberOfIdEntries))
        walk(root, 1, rsrc)
    imp = section(pe, ".idata")
    if imp is not None and hasattr(pe, "DIRECTORY_ENTRY_IMPORT"):
        print("Imports Table:")
        for d in pe.DIRECTORY_ENTRY_IMPORT:
            print("  %s" % d.dll.decode())
            print("  First thunk RVA: %08X" % d.struct.FirstThunk)
            for f in d.imports:
                if f.import_by_ordinal:
                    print("  Ordinal:%4u" % f.ordinal)
                else:
                    print("  %s @ %4u" % (f.name.decode(), f.hint))
    if section(pe, ".edata") is not None and hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        e = pe.DIRECTORY_ENTRY_EXPORT
        print("Exports Table:")
        print("  Name:            %s" % pe.get_string_at_rva(e.struct.Name).decode())
        print("  Ordinal Base:    %08X" % e.struct.Base)
        print("  # of Functions:  %08X" % e.struct.NumberOfFunctions)
        print("  # of Names:      %08X" % e.struct.NumberOfNames)
        named = [s for s in e.symbols if s.name]
        # The listing goes in name-pointer order, which pefile keeps by address; sort by name as stored.
        for s in sorted(named, key=lambda s: s.name):
            print("  %s @ %4u; Entry %08X" % (s.name.decode(), s.ordinal, s.address))


def walk(directory, level, rsrc):
    pad = " " * (4 * level)
    for entry in directory.entries:
        if entry.name is not None:
            text = str(entry.name)
        elif level == 1:
            text = TYPES[entry.id] if entry.id < 17 else "%X" % entry.id
        else:
            text = "%X" % entry.id
        if hasattr(entry, "directory"):
            d = entry.directory
            print("%sResDir (%s) Named:%02X ID:%02X" % (pad, text, d.struct.NumberOfNamedEntries,
                                                       d.struct.NumberOfIdEntries))
            walk(d, level + 1, rsrc)
        else:
            data = entry.data.struct
            head = ("%sName: %s" % (pad, text)) if entry.name is not None else ("%sID: %08X" % (pad, entry.id))
            print(head)
            print("%s  Offset:  %08X  Size: %08X" % (pad, data.OffsetToData - rsrc.VirtualAddress, data.Size))


if __name__ == "__main__":
    main(sys.argv[1])
