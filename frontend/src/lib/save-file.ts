/** Hands the bytes to the browser (or the window, which saves into Downloads) as a file of that name. */
export function saveFile(parts: BlobPart[], type: string, name: string): void {
  const url = URL.createObjectURL(new Blob(parts, { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  // the download reads the URL after the click returns; give it time before letting the bytes go
  setTimeout(() => URL.revokeObjectURL(url), 30_000);
}
