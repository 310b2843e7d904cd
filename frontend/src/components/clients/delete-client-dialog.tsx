"use client";

import { AlertTriangle, Loader2 } from "lucide-react";
import { Button } from "@/components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";

/** Confirms a deletion, saying what it removes: the client's entry only, not what was imported for it. */
export function DeleteClientDialog({
  isOpen,
  onClose,
  onConfirm,
  isPending,
}: {
  isOpen: boolean;
  onClose: () => void;
  onConfirm: () => void;
  isPending: boolean;
}) {
  return (
    <Dialog open={isOpen} onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="max-w-md border-red-900/50 bg-gray-900 text-white">
        <DialogHeader className="items-center text-center sm:text-center">
          <div className="mb-2 flex h-12 w-12 items-center justify-center rounded-full bg-red-900/30">
            <AlertTriangle className="h-6 w-6 text-red-400" />
          </div>
          <DialogTitle>Delete Client</DialogTitle>
          <DialogDescription className="text-gray-400">
            Are you sure you want to delete this client? Only the client&apos;s entry in this list is removed: the Tally
            data already imported for it and its saved reports are kept. This action cannot be undone.
          </DialogDescription>
        </DialogHeader>
        <DialogFooter className="gap-2">
          <Button variant="outline" onClick={onClose} disabled={isPending} className="border-gray-700 bg-transparent">
            Cancel
          </Button>
          <Button variant="destructive" onClick={onConfirm} disabled={isPending} className="bg-red-600 hover:bg-red-700">
            {isPending ? (
              <>
                <Loader2 className="animate-spin" />
                Processing...
              </>
            ) : (
              "Delete"
            )}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
